"""The environment launchers run from temporary install trees on the pyenv
3.12 runtime: install directory, argument vector, runtime options, failure
messages and exit codes."""
import os
import resource
import unittest

from launch_fixture import (CONFIG, INSTALL_KEY, RUNTIME_FOLDER, RUNTIME_LIBRARY, TITLE, Tree,
                            boot_info, failure_text, run)

REGISTRY_MISSING = (
    "the SOFTWARE\\QUORVANTELLIX\\TRELNIX\\11\\INSTALL\\TRELHOME registry key could not be found.  "
    "You may have uninstalled this version while it was running.  Check the version and reinstall "
    "it if correct, or update your shortcuts.")


def _limit_memory():
    # A launcher that reads without bound fails here instead of filling memory.
    limit = 1 << 30
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))


class LauncherCase(unittest.TestCase):
    def setUp(self):
        self.tree = Tree()
        self.addCleanup(self.tree.close)

    def launch(self, home, program, *args, **env):
        return run([os.path.join(home, "bin", program)] + list(args), self.tree.env(**env),
                   cwd=self.tree.root)

    def assert_failure(self, result, program, reason, note=None):
        text = failure_text(reason)
        shown = (TITLE, text) if note is None else (TITLE, text, note)
        self.assertEqual(self.tree.messages_shown(), [shown])
        self.assertIn(TITLE + ": " + text + ("\n" + note if note else "") + "\n", result.stderr)
        if program == "ideguilaunch":
            self.assertEqual(result.returncode, 255)  # -1
            self.assertEqual(result.stdout, "")
        else:
            self.assertEqual(result.returncode, 0)
            self.assertIn("Displaying MessageBox: %s -- %s\n" % (TITLE, text), result.stdout)


class InstallDirectoryTest(LauncherCase):
    def test_program_folder_parent_is_used_without_the_settings(self):
        home = self.tree.install("trel")
        other = self.tree.install("other")
        self.tree.set_setting("current-user", other)
        result = self.launch(home, "ideconsolelaunch")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(result.stdout.startswith("TRELHOME IS %s\n" % home), result.stdout)
        self.assertEqual(boot_info(result.stdout)["argv"][3], home)

    def test_licence_folder_sends_the_launcher_to_the_settings(self):
        home = self.tree.install("trel", license=False)
        os.makedirs(os.path.join(home, "LICENSE.txt"))
        other = self.tree.install("other", programs=())
        self.tree.set_setting("current-user", other)
        result = self.launch(home, "ideconsolelaunch")
        self.assertTrue(result.stdout.startswith("TRELHOME IS %s\n" % other), result.stdout)
        self.assertEqual(boot_info(result.stdout)["argv"][0], os.path.join(other, "bootstrap", "trel.py"))

    def test_current_user_wins_and_loses_one_trailing_separator(self):
        home = self.tree.install("trel", license=False)
        user = self.tree.install("user", programs=())
        machine = self.tree.install("machine", programs=())
        cases = [
            ({"current-user": user + "/", "local-machine": machine}, user),
            ({"local-machine": machine + "/"}, machine),
            ({"current-user": user + "\n"}, user),
        ]
        for settings, expected in cases:
            with self.subTest(settings=settings):
                for hive in ("current-user", "local-machine"):
                    folder = os.path.join(self.tree.settings, hive)
                    if os.path.isdir(folder):
                        import shutil
                        shutil.rmtree(folder)
                for hive, value in settings.items():
                    self.tree.set_setting(hive, value)
                result = self.launch(home, "ideconsolelaunch")
                self.assertTrue(result.stdout.startswith("TRELHOME IS %s\n" % expected), result.stdout)

    def test_settings_value_that_never_ends_is_passed_over(self):
        # A FIFO without a writer, and /dev/zero reached by a link or as the
        # settings folder's own file: each reads as no value, and the machine's
        # setting is used.
        home = self.tree.install("trel", license=False)
        machine = self.tree.install("machine", programs=())
        self.tree.set_setting("local-machine", machine)
        user_value = os.path.join(self.tree.settings, "current-user", *INSTALL_KEY.split("\\"), "TRELHOME")
        os.makedirs(os.path.dirname(user_value))
        makers = [("fifo", os.mkfifo), ("link to /dev/zero", lambda p: os.symlink("/dev/zero", p))]
        for name, make in makers:
            with self.subTest(value=name):
                if os.path.lexists(user_value):
                    os.unlink(user_value)
                make(user_value)
                result = run([os.path.join(home, "bin", "ideconsolelaunch")], self.tree.env(),
                             cwd=self.tree.root, timeout=30, preexec_fn=_limit_memory)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(result.stdout.startswith("TRELHOME IS %s\n" % machine), result.stdout)

    def test_no_install_directory_anywhere(self):
        for program in ("ideguilaunch", "ideconsolelaunch"):
            with self.subTest(program=program):
                if os.path.exists(self.tree.messages):
                    os.unlink(self.tree.messages)
                home = self.tree.install("bare-" + program, license=False)
                result = self.launch(home, program)
                settings = [os.path.join(self.tree.settings, hive, *INSTALL_KEY.split("\\"), "TRELHOME")
                            for hive in ("current-user", "local-machine")]
                note = ("Looked for LICENSE.txt and bootstrap/trel.py in %s, then for the setting in %s and %s."
                        % (home, settings[0], settings[1]))
                self.assert_failure(result, program, REGISTRY_MISSING, note)

    def test_settings_tree_without_bootstrap(self):
        for program in ("ideguilaunch", "ideconsolelaunch"):
            with self.subTest(program=program):
                if os.path.exists(self.tree.messages):
                    os.unlink(self.tree.messages)
                home = self.tree.install("t-" + program, license=False)
                other = self.tree.install("o-" + program, programs=(), bootstrap=False)
                self.tree.set_setting("current-user", other)
                result = self.launch(home, program)
                self.assert_failure(result, program, "the trel.py file is missing")


class ArgumentVectorTest(LauncherCase):
    def test_console_twin_passes_nine_entries_and_prints_them(self):
        home = self.tree.install("trel")
        prog = os.path.join(home, "bin", "ideconsolelaunch")
        bootstrap = os.path.join(home, "bootstrap", "trel.py")
        result = self.launch(home, "ideconsolelaunch", "a", "b")
        self.assertEqual(result.returncode, 0, result.stderr)
        expected_argv = [prog, "-OSEs", bootstrap, "--utf8-args", "--use-trelhome", home, "--verbose", "a", "b"]
        lines = ["TRELHOME IS " + home, "script_name = " + bootstrap, "__argc = 3", "argc = 9"]
        lines += ["argv[%d] = %s" % (i, a) for i, a in enumerate(expected_argv)]
        lines += ["Set python home to " + os.path.join(home, RUNTIME_FOLDER)]
        self.assertEqual(result.stdout.splitlines()[:len(lines)], lines)
        self.assertEqual(boot_info(result.stdout)["argv"], expected_argv[2:])

    def test_windowed_program_passes_eight_entries_and_prints_nothing(self):
        home = self.tree.install("trel")
        result = self.launch(home, "ideguilaunch", "a", "b")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.splitlines()[0][:5], "BOOT ")
        self.assertEqual(boot_info(result.stdout)["argv"],
                         [os.path.join(home, "bootstrap", "trel.py"), "--utf8-args", "--use-trelhome", home, "a", "b"])

    def test_arguments_pass_unchanged(self):
        home = self.tree.install("trel")
        args = ["two words", 'quo"te', "trailing\\", "", "\u00e9t\u00e9", "-x", "--verbose"]
        result = self.launch(home, "ideguilaunch", *args)
        self.assertEqual(boot_info(result.stdout)["argv"][4:], args)

    def test_runtime_options_home_and_compiled_modules(self):
        home = self.tree.install("trel")
        result = self.launch(home, "ideguilaunch", "import", PYTHONHOME="/nowhere", PYTHONPATH="/nowhere")
        self.assertEqual(result.returncode, 0, result.stderr)
        info = boot_info(result.stdout)
        self.assertEqual(info["flags"], [1, 1, 1, 1])  # -O -S -E -s
        self.assertEqual(info["prefix"], os.path.join(home, RUNTIME_FOLDER))
        self.assertEqual(len(info["imported"]), 2)


class RuntimeLoadingTest(LauncherCase):
    def test_exit_codes(self):
        home = self.tree.install("trel")
        cases = [("ideguilaunch", [], 0), ("ideguilaunch", ["fail"], 1),
                 ("ideconsolelaunch", [], 0), ("ideconsolelaunch", ["fail"], 0)]
        for program, args, code in cases:
            with self.subTest(program=program, args=args):
                result = self.launch(home, program, *args)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertIsNotNone(boot_info(result.stdout))

    def test_runtime_result_and_home_reach_the_launcher(self):
        home = self.tree.install("trel", runtime=CONFIG["fake_runtimes"]["NONE"])
        result = self.launch(home, "ideguilaunch", "x")
        self.assertEqual(result.returncode, 42)
        lines = result.stdout.splitlines()
        self.assertEqual(lines[0], "FAKE home=" + os.path.join(home, RUNTIME_FOLDER))
        self.assertEqual(lines[-2], "FAKE argv[6]=x")
        self.assertEqual(lines[-1], "FAKE end=null")
        self.assertEqual(self.launch(home, "ideconsolelaunch").returncode, 0)

    def test_each_missing_export_is_named(self):
        names = ["Py_IgnoreEnvironmentFlag", "Py_OptimizeFlag", "Py_NoSiteFlag", "Py_NoUserSiteDirectory",
                 "Py_Main", "Py_SetPythonHome"]
        for name in names:
            for program in ("ideguilaunch", "ideconsolelaunch"):
                with self.subTest(name=name, program=program):
                    if os.path.exists(self.tree.messages):
                        os.unlink(self.tree.messages)
                    home = self.tree.install("t-%s-%s" % (name, program), runtime=CONFIG["fake_runtimes"][name])
                    result = self.launch(home, program)
                    self.assertNotIn("FAKE", result.stdout)
                    self.assert_failure(result, program, "cannot find %s in %s" % (name, RUNTIME_LIBRARY))

    def test_runtime_from_the_install_tree_when_not_in_its_folder(self):
        home = self.tree.install("trel", runtime=None)
        os.symlink(CONFIG["python_library"], os.path.join(home, "bin", RUNTIME_LIBRARY))
        result = self.launch(home, "ideguilaunch")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIsNotNone(boot_info(result.stdout))

    def test_runtime_planted_outside_the_install_tree_is_not_loaded(self):
        system = ["/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib64", "/usr/lib64", "/lib", "/usr/lib"]
        if any(os.path.exists(os.path.join(d, RUNTIME_LIBRARY)) for d in system):
            self.skipTest("the system itself has the runtime library")
        home = self.tree.install("trel", runtime=None)
        planted = self.tree.path("planted")
        os.makedirs(planted)
        fake = CONFIG["fake_runtimes"]["NONE"]
        import shutil
        shutil.copy2(fake, os.path.join(planted, RUNTIME_LIBRARY))
        shutil.copy2(fake, self.tree.path(RUNTIME_LIBRARY))  # the current folder
        for program in ("ideguilaunch", "ideconsolelaunch"):
            with self.subTest(program=program):
                if os.path.exists(self.tree.messages):
                    os.unlink(self.tree.messages)
                result = self.launch(home, program, PATH=planted + os.pathsep + os.environ.get("PATH", ""),
                                     LD_LIBRARY_PATH=planted + os.pathsep + ".")
                self.assertNotIn("FAKE", result.stdout)
                self.assert_failure(result, program, "cannot find %s in either %s/%s or in the PATH" % (
                    RUNTIME_LIBRARY, home, RUNTIME_FOLDER))


if __name__ == "__main__":
    unittest.main()
