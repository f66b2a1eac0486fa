"""CDestroyable's lifetime: destroy(), teardown methods, the finaliser and the
per-class signal registry."""
import gc
import unittest

from trelbase import destroyable
from trelbase.destroyable import CDestroyable

# Assertion-dependent behaviour is checked under python -O as well.
OPTIMIZED_TOO = True


class Recorder(CDestroyable):
    def __init__(self, log, signals=()):
        CDestroyable.__init__(self, signals)
        self.log = log


class DestroyTest(unittest.TestCase):
    def test_second_destroy_does_nothing(self):
        log = []

        class Obj(Recorder):
            def _destroy_impl(self):
                log.append('impl')

        obj = Obj(log)
        obj.connect('destroy', lambda o: log.append('signal'))
        self.assertIsNone(obj.destroy())
        self.assertEqual(log, ['signal', 'impl'])
        self.assertIsNone(obj.destroy())
        self.assertEqual(log, ['signal', 'impl'])

    def test_handlers_and_teardown_see_destroyed(self):
        seen = []

        class Obj(CDestroyable):
            def _destroy_impl(self):
                seen.append(('impl', self.destroyed()))

        obj = Obj()
        self.assertFalse(obj.destroyed())
        obj.connect('destroy', lambda o: seen.append(('handler', o is obj, o.destroyed())))
        obj.destroy()
        self.assertEqual(seen, [('handler', True, True), ('impl', True)])
        self.assertIs(obj.destroyed(), True)

    def test_teardown_chain_most_derived_first_defining_classes_only(self):
        calls = []

        class A(CDestroyable):
            def _destroy_impl(self):
                calls.append('A')

        class B(A):
            pass

        class C(B):
            def _destroy_impl(self):
                calls.append('C')

        class D(C):
            _destroy_impl = None

        d = D()
        self.assertEqual(d._get_impl_list(), [C.__dict__['_destroy_impl'], A.__dict__['_destroy_impl']])
        d.destroy()
        self.assertEqual(calls, ['C', 'A'])

    def test_teardowns_changed_on_the_classes_are_the_ones_run_next(self):
        self.check_teardowns_changed_on_the_classes(slots=False)

    def test_teardowns_changed_on_classes_without_instance_dicts_are_the_ones_run_next(self):
        # As the native classes, instances of classes with __slots__ have no
        # dict: their teardowns are read from what is kept for the class.
        self.check_teardowns_changed_on_the_classes(slots=True)

    def check_teardowns_changed_on_the_classes(self, slots):
        calls = []
        body = {'__slots__': ()} if slots else {}

        A = type('A', (CDestroyable,), dict(body, _destroy_impl=lambda self: calls.append('A')))
        B = type('B', (A,), dict(body))
        C = type('C', (B,), dict(body))
        self.assertEqual(hasattr(C(), '__dict__'), not slots)

        def run():
            calls.clear()
            C().destroy()
            return list(calls)

        def b_impl(self):
            calls.append('B')

        def a_again(self):
            calls.append('A2')
        # (change to the classes, teardowns run afterwards), in order
        steps = [(lambda: None, ['A']),
                 (lambda: None, ['A']),
                 (lambda: setattr(B, '_destroy_impl', b_impl), ['B', 'A']),
                 (lambda: setattr(A, '_destroy_impl', a_again), ['B', 'A2']),
                 (lambda: delattr(B, '_destroy_impl'), ['A2']),
                 (lambda: setattr(C, '_destroy_impl', None), ['A2']),
                 (lambda: delattr(C, '_destroy_impl'), ['A2'])]
        for i, (change, want) in enumerate(steps):
            with self.subTest(step=i):
                change()
                self.assertEqual(run(), want)
                listed = C()._get_impl_list()
                listed.append('not kept')
                self.assertEqual(len(C()._get_impl_list()), len(want))

    def test_failing_teardown_is_logged_and_base_still_runs(self):
        calls = []

        class Base(CDestroyable):
            def _destroy_impl(self):
                calls.append('base')

        class Failing(Base):
            def _destroy_impl(self):
                raise KeyboardInterrupt('not an ordinary error')

        obj = Failing()
        with self.assertLogs(level='ERROR') as logs:
            self.assertIsNone(obj.destroy())
        self.assertEqual(calls, ['base'])
        self.assertEqual(len(logs.records), 1)
        record = logs.records[0]
        self.assertEqual(record.getMessage(),
                         'Exception raised while calling: ' + repr(Failing.__dict__['_destroy_impl']))
        self.assertIs(record.exc_info[0], KeyboardInterrupt)

    def test_after_destroy_dict_is_empty_and_signals_are_gone(self):
        obj = Recorder([], ['changed'])
        obj.connect('changed', print)
        obj.payload = object()
        obj.destroy()
        self.assertEqual(obj.__dict__, {})
        self.assertEqual(obj.num_catchers('changed'), 0)
        self.assertIsNone(obj.emit('changed'))
        self.assertEqual(obj.signals(), {'changed', 'destroy'})
        with self.assertRaises(AttributeError):
            obj.connect('changed', print)

    def test_native_class_used_directly(self):
        obj = CDestroyable()
        self.assertEqual(obj._get_impl_list(), [])
        got = []
        obj.connect('destroy', got.append)
        obj.destroy()
        self.assertEqual(got, [obj])
        self.assertTrue(obj.destroyed())

    def test_object_stays_alive_while_destroy_runs(self):
        holder = {}
        seen = []

        class Obj(CDestroyable):
            def _destroy_impl(self):
                seen.append(self.destroyed())

        holder['obj'] = Obj()
        # The handler drops the only other reference.
        holder['obj'].connect('destroy', lambda o: holder.clear())
        holder['obj'].destroy()
        self.assertEqual(seen, [True])

    def test_overrides_are_honoured_through_the_table(self):
        calls = []

        class Obj(CDestroyable):
            def destroyed(self):
                calls.append('destroyed')
                return False

            def _get_impl_list(self):
                calls.append('impl list')
                return [lambda o: calls.append('custom teardown')]

            def emit(self, name, *args):
                calls.append(('emit', name))
                return CDestroyable.emit(self, name, *args)

        obj = Obj()
        obj.destroy()
        self.assertEqual(calls, ['destroyed', ('emit', 'destroy'), 'impl list', 'custom teardown'])

    def test_destroy_emits_through_an_emit_of_a_class_without_instance_dicts(self):
        # Classes with __slots__ give their instances no dict, as the native
        # classes do: an emit such a class defines or is given still
        # receives the "destroy" emission.
        calls = []

        class Slotted(CDestroyable):
            __slots__ = ()

            def emit(self, name, *args):
                calls.append(('emit', name, args == (self,)))
                return CDestroyable.emit(self, name, *args)

        class Plain(CDestroyable):
            __slots__ = ()

        obj = Slotted()
        obj.connect('destroy', lambda o: calls.append('handler'))
        obj.destroy()
        self.assertEqual(calls, [('emit', 'destroy', True), 'handler'])
        del calls[:]
        Plain.emit = lambda self, name, *args: calls.append(('assigned', name))
        try:
            Plain().destroy()
        finally:
            del Plain.emit
        self.assertEqual(calls, [('assigned', 'destroy')])
        del calls[:]
        Plain().destroy()  # its own emit again, with nobody to hear it
        self.assertEqual(calls, [])

    def test_destroy_reaches_every_kind_of_handler(self):
        # Instance handlers, class-wide handlers (of the class and of a base),
        # and handlers connected by the handlers themselves, on the native
        # class, a class without instance dicts and a plain subclass.
        class Slotted(CDestroyable):
            __slots__ = ()

        class Sub(CDestroyable):
            pass

        for cls in (CDestroyable, Slotted, Sub):
            with self.subTest(cls=cls.__name__):
                got = []
                rec_base = CDestroyable.class_connect('destroy', lambda o: got.append('base'))
                rec_cls = cls.class_connect('destroy', lambda o: got.append('cls'))
                try:
                    obj = cls()
                    obj.destroy()
                    self.assertEqual(sorted(got), ['base', 'cls'])
                finally:
                    CDestroyable.class_disconnect(rec_base)
                    CDestroyable.class_disconnect(rec_cls)
                del got[:]
                obj = cls()
                obj.connect('destroy', lambda o: got.append('instance'))
                obj.destroy()
                self.assertEqual(got, ['instance'])
                # A handler connected and disconnected again leaves nobody.
                obj = cls()
                obj.disconnect(obj.connect('destroy', lambda o: got.append('gone')))
                obj.destroy()
                self.assertEqual(got, ['instance'])

    def test_the_list_of_teardowns_of_a_class_without_instance_dicts_is_its_own(self):
        calls = []

        class Obj(CDestroyable):
            __slots__ = ()

            def _destroy_impl(self):
                calls.append('own teardown')

        class Listing(Obj):
            __slots__ = ()

            def _get_impl_list(self):
                calls.append('impl list')
                return [lambda o: calls.append('listed teardown')]

        Obj().destroy()
        Listing().destroy()
        self.assertEqual(calls, ['own teardown', 'impl list', 'listed teardown'])
        del calls[:]
        Obj._get_impl_list = lambda self: [lambda o: calls.append('assigned')]
        try:
            Obj().destroy()
        finally:
            del Obj._get_impl_list
        Obj().destroy()
        self.assertEqual(calls, ['assigned', 'own teardown'])

    def test_instance_attribute_override_counts_too(self):
        obj = type('Sub', (CDestroyable,), {})()
        obj.destroyed = lambda: True  # as if already destroyed
        got = []
        obj.connect('destroy', got.append)
        obj.destroy()
        self.assertEqual(got, [])

    def test_error_after_marking_leaves_object_destroyed(self):
        class Obj(CDestroyable):
            def _get_impl_list(self):
                raise ValueError('broken list')

        obj = Obj()
        with self.assertRaises(ValueError):
            obj.destroy()
        self.assertTrue(obj.destroyed())
        obj.destroy()  # a further destroy does nothing

    def test_unregistered_name_emit_reaches_its_handlers(self):
        obj = CDestroyable()
        got = []
        obj.connect('destroy', lambda o: got.append('destroy'))
        rec = CDestroyable.class_connect('unregistered', lambda o: got.append(o))
        self.assertFalse(obj.emit('unregistered', obj))
        self.assertEqual(got, [obj])
        CDestroyable.class_disconnect(rec)


class FinaliserTest(unittest.TestCase):
    def test_dropped_object_is_destroyed(self):
        calls = []

        class Obj(CDestroyable):
            def _destroy_impl(self):
                calls.append(self.destroyed())

        obj = Obj()
        obj.connect('destroy', lambda o: calls.append('signal'))
        del obj
        self.assertEqual(calls, ['signal', True])

    def test_cyclic_garbage_is_destroyed(self):
        calls = []

        class Obj(CDestroyable):
            def _destroy_impl(self):
                calls.append('impl')

        obj = Obj()
        obj.me = obj
        obj.connect('destroy', lambda o, me=obj: None)  # a cycle through the handler table too
        del obj
        gc.collect()
        self.assertEqual(calls, ['impl'])

    def test_constructor_never_ran_or_already_destroyed(self):
        calls = []

        class Obj(CDestroyable):
            def __init__(self):
                pass  # the base constructor is never called

            def _destroy_impl(self):
                calls.append('impl')

        obj = Obj()
        self.assertEqual(obj.num_catchers('destroy'), 0)
        del obj
        self.assertEqual(calls, [])

        class Done(CDestroyable):
            def _destroy_impl(self):
                calls.append('done')

        obj = Done()
        obj.destroy()
        del obj
        self.assertEqual(calls, ['done'])

    def test_pending_exception_survives_finaliser(self):
        class Obj(CDestroyable):
            def _destroy_impl(self):
                try:
                    raise ValueError('inside teardown')
                except ValueError:
                    pass

        try:
            holder = [Obj()]
            raise KeyError('outer')
        except KeyError as exc:
            holder.clear()  # finaliser runs while KeyError is handled
            self.assertEqual(exc.args, ('outer',))


class RegistryTest(unittest.TestCase):
    def test_first_instance_fixes_the_set(self):
        class Obj(CDestroyable):
            pass

        self.assertEqual(Obj.signals(), frozenset())
        self.assertIs(Obj.signals(), Obj.signals())
        Obj(['a', 'b'])
        registered = destroyable._GetSignalsForCls()[Obj]
        self.assertEqual(registered, {'a', 'b', 'destroy'})
        self.assertIs(Obj.signals(), registered)
        Obj(['a'])  # a subset is accepted
        Obj(('b', 'destroy'))
        self.assertEqual(Obj.signals(), {'a', 'b', 'destroy'})

    def test_new_name_on_later_instance(self):
        class Obj(CDestroyable):
            pass

        Obj(['a'])
        if __debug__:
            with self.assertRaises(AssertionError) as cm:
                Obj(['a', 'new'])
            self.assertEqual(cm.exception.args, ())
        else:
            obj = Obj(['a', 'new'])
            with self.assertRaisesRegex(TypeError, '^Bad signal new passed to connect$'):
                obj.connect('new', print)
        self.assertEqual(Obj.signals(), {'a', 'destroy'})

    def test_add_signal_before_any_instance(self):
        class Obj(CDestroyable):
            pass

        self.assertIsNone(Obj.add_signal('early'))
        self.assertEqual(Obj.signals(), frozenset({'early'}))
        self.assertIsInstance(Obj.signals(), frozenset)
        if __debug__:
            with self.assertRaises(AssertionError):
                Obj(['early'])  # the entry has no 'destroy'
        else:
            obj = Obj(['early'])
            obj.connect('early', print)

    def test_add_signal_to_a_registered_class(self):
        class Obj(CDestroyable):
            pass

        obj = Obj(['a'])
        Obj.add_signal('b')
        self.assertEqual(Obj.signals(), {'a', 'b', 'destroy'})
        obj.connect('b', print)
        with self.assertRaisesRegex(TypeError, r"Argument 'signal_name' has incorrect type \(expected str, got int\)"):
            Obj.add_signal(3)

    def test_subclass_has_its_own_set(self):
        class Base(CDestroyable):
            pass

        class Sub(Base):
            pass

        Base(['base-only'])
        Sub(['sub-only'])
        self.assertEqual(Base.signals(), {'base-only', 'destroy'})
        self.assertEqual(Sub.signals(), {'sub-only', 'destroy'})
        with self.assertRaises(TypeError):
            Sub().connect('base-only', print)

    def test_registry_is_live(self):
        registry = destroyable._GetSignalsForCls()

        class Later(CDestroyable):
            pass

        self.assertNotIn(Later, registry)
        Later(['x'])
        self.assertIs(destroyable._GetSignalsForCls(), registry)
        self.assertEqual(registry[Later], {'x', 'destroy'})

    def test_constructor_arguments(self):
        with self.assertRaisesRegex(TypeError, r'^__init__\(\) takes at most 1 positional argument \(2 given\)$'):
            CDestroyable((), ())
        with self.assertRaisesRegex(TypeError, "unexpected keyword argument 'names'"):
            CDestroyable(names=())
        Obj = type('Obj', (CDestroyable,), {})
        Obj(signals=['kw'])
        self.assertEqual(Obj.signals(), {'kw', 'destroy'})


if __name__ == '__main__':
    unittest.main()
