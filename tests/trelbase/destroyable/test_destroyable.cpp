// trelbase.destroyable seen from C++, as the modules that bind it see it: the
// published table, the frozen classes, the table of virtual operations and C
// subclasses of CDestroyable.
#include <gtest/gtest.h>

#include <string>

#include "kit/kit.hpp"
#include "tests/support/pyerr.hpp"
#include "trelbase/destroyable/destroyable.h"
#include "trelbase/destroyable/overrides.h"

namespace {

using destroyable::Api;
using destroyable::DestroyableObject;
using destroyable::DestroyableVTable;
using destroyable::HandlerRecordObject;
using kit::Ref;

// Gives the pending Python error as text and clears it; the result is empty when there is none. A
// test that provokes an error must take it, or TearDown fails.
constexpr auto TakeError = pyerr::Take;

// Bound once for the suite and read by the C subclasses further down, whose routines reach the
// base type and its table through it. None of them may run before SetUpTestSuite.
destroyable::Imports gImports;

class Destroyable : public testing::Test {
 protected:
  // The two tables fill different parts of the same api: first the classes and variables, then the
  // functions.
  static void SetUpTestSuite() {
    ASSERT_TRUE(gImports.Import<destroyable::VariablesTable>(kit::Binder::ForEmbedding())) << TakeError();
    ASSERT_TRUE(kit::Binder::ForEmbedding().Table<destroyable::FunctionsTable>(destroyable::kModuleName, gImports.api))
        << TakeError();
  }

  // A namespace that sees the module, its record class, the emission stack
  // and a class Obj with signals a and b.
  void SetUp() override {
    // The namespace is new for each test, but the module's own variables are not. Tests that
    // connect class-wide handlers or set flags therefore undo that themselves.
    ns_ = Ref::steal(PyDict_New());
    PyDict_SetItemString(ns_.get(), "__builtins__", PyEval_GetBuiltins());
    // This is the very list Emit pushes to, not a copy, so Python handlers can watch the running
    // emissions.
    PyDict_SetItemString(ns_.get(), "emission_stack", *api().gEmissionStack);
    // The log collector writes to the list of its own namespace, so a check on logged sees only
    // messages from the current test.
    Exec(
        "from trelbase import destroyable\n"
        "from trelbase.destroyable import CDestroyable, _CHandlerRecord as Record\n"
        "class Obj(CDestroyable):\n"
        "    def __init__(self): CDestroyable.__init__(self, ['a', 'b'])\n"
        "import logging\n"
        "logged = []\n"
        "class Collect(logging.Handler):\n"
        "    def emit(self, record): logged.append(record.getMessage())\n"
        "logging.getLogger().addHandler(Collect())\n");
  }
  void TearDown() override { EXPECT_EQ(TakeError(), ""); }

  static Api& api() { return gImports.api; }

  // One dictionary serves as globals and locals, so functions defined in the code find names that
  // later calls add. A failed assertion returns from this helper only; the calling test goes on.
  void Exec(const char* code) {
    Ref r = Ref::steal(PyRun_String(code, Py_file_input, ns_.get(), ns_.get()));
    ASSERT_TRUE(r) << TakeError() << "\nin:\n" << code;
  }
  // Owns the result, or is empty after recording a failure. Used as a temporary inside a call, it
  // keeps the object alive until the whole expression ends.
  Ref Eval(const char* expr) {
    Ref r = Ref::steal(PyRun_String(expr, Py_eval_input, ns_.get(), ns_.get()));
    EXPECT_TRUE(r) << TakeError() << "\nin: " << expr;
    return r;
  }
  // An expression that fails, or whose truth value raises, counts as false.
  bool Holds(const char* expr) {
    Ref r = Eval(expr);
    return r && PyObject_IsTrue(r.get()) == 1;
  }
  // On failure it returns a text that matches no expected value, so the caller's comparison fails
  // as well.
  std::string Repr(const char* expr) {
    Ref r = Eval(expr);
    Ref text = r ? Ref::steal(PyObject_Repr(r.get())) : Ref();
    return text ? PyUnicode_AsUTF8(text.get()) : "<error>";
  }
  // An unchecked cast that takes no reference: the object must really be a record, and the pointer
  // is good only while something else holds it.
  static HandlerRecordObject* AsRecord(const Ref& o) { return reinterpret_cast<HandlerRecordObject*>(o.get()); }
  static DestroyableObject* AsDestroyable(const Ref& o) { return reinterpret_cast<DestroyableObject*>(o.get()); }

  Ref ns_;
};

TEST_F(Destroyable, VariablesHaveTheirTypesAndStartValues) {
  EXPECT_TRUE(PyList_CheckExact(*api().gEmissionStack));
  EXPECT_TRUE(PyDict_CheckExact(*api().gClassSignalHandlers));
  EXPECT_TRUE(PyDict_CheckExact(*api().gSignalsForCls));
  EXPECT_TRUE(PyFrozenSet_CheckExact(*api().kEmptyFrozenset));
  EXPECT_EQ(PySet_GET_SIZE(*api().kEmptyFrozenset), 0);
  EXPECT_EQ(*api().gLogAllEmissions, 0);
  // These two checks compare identity, not equality: the published pointers must lead to the
  // module's own objects. No Obj has been created yet, and its class answers with the shared empty
  // set itself.
  Ref registry = Eval("destroyable._GetSignalsForCls()");
  EXPECT_EQ(registry.get(), *api().gSignalsForCls);
  Ref empty = Eval("Obj.signals()");
  EXPECT_EQ(empty.get(), *api().kEmptyFrozenset);
}

TEST_F(Destroyable, ClassesKeepTheirFrozenSizes) {
  // C code reads the fields through these structs, and C subclasses place their own fields right
  // after them. A size that differs from the type's would shift those fields onto other data.
  EXPECT_EQ(gImports.destroyable.type->tp_basicsize, static_cast<Py_ssize_t>(sizeof(DestroyableObject)));
  EXPECT_EQ(gImports.handlerRecord->tp_basicsize, static_cast<Py_ssize_t>(sizeof(HandlerRecordObject)));
  EXPECT_EQ(gImports.emissionStackItem->tp_basicsize,
            static_cast<Py_ssize_t>(sizeof(destroyable::EmissionStackItemObject)));
  // A fresh object: no handler table, both flags false.
  Ref obj = Eval("CDestroyable.__new__(Obj)");
  ASSERT_TRUE(obj);
  EXPECT_EQ(AsDestroyable(obj)->fSignalCatchers, Py_None);
  EXPECT_EQ(AsDestroyable(obj)->fDestroyed, 0);
  EXPECT_EQ(AsDestroyable(obj)->fAlwaysDestroyOnMainThread, 0);
  // __new__ alone leaves None for the handler table; running __init__ with signals puts a dict
  // there.
  Ref live = Eval("Obj()");
  EXPECT_TRUE(PyDict_CheckExact(AsDestroyable(live)->fSignalCatchers));
}

TEST_F(Destroyable, SmallerTableBindsTheSixObjectVariables) {
  destroyable::Imports six;
  ASSERT_TRUE(six.Import<destroyable::ObjectVariablesTable>(kit::Binder::ForEmbedding())) << TakeError();
  EXPECT_EQ(six.api.gEmissionStack, api().gEmissionStack);
  EXPECT_EQ(six.api.gQtMainloopMod, api().gQtMainloopMod);
  // The flag is not part of the smaller table, so its pointer stays null. The object variables are
  // the same ones the full table points to.
  EXPECT_EQ(six.api.gLogAllEmissions, nullptr);
}

TEST_F(Destroyable, LogFlagThroughTableAndVariable) {
  EXPECT_EQ(Ref::steal(api().SetLogAllEmissions(1)).get(), Py_None);
  EXPECT_EQ(*api().gLogAllEmissions, 1);
  EXPECT_EQ(Ref::steal(api().GetLogAllEmissions()).get(), Py_True);
  EXPECT_TRUE(Holds("destroyable.GetLogAllEmissions() is True"));
  // Any Python object is taken by its truth value, so an empty list stores 0. This also puts the
  // flag back, which other tests expect to be 0.
  Exec("destroyable.SetLogAllEmissions([])\n");
  EXPECT_EQ(*api().gLogAllEmissions, 0);
  EXPECT_EQ(Ref::steal(api().GetLogAllEmissions()).get(), Py_False);
}

TEST_F(Destroyable, QtLookupsAreCachedInTheVariables) {
  // The package tree has no viewtools: both look-ups give None, and are made once.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Ref::steal(api().GetQObjectClass()).get(), Py_None);
    EXPECT_EQ(Ref::steal(api().GetQtMainloopMod()).get(), Py_None);
    EXPECT_EQ(*api().gTriedToImportQObject, 1);
    EXPECT_EQ(*api().gTriedToImportQtMainloopMod, 1);
  }
  Ref marker = Ref::steal(PyUnicode_FromString("cached"));
  // The slot is overwritten without touching reference counts. That holds only because marker
  // keeps its own reference and the saved pointer goes back before marker is released.
  PyObject* saved = *api().gQObjectClass;
  *api().gQObjectClass = marker.get();
  // An object found in the slot is handed out as it is, even though the earlier look-up had ended
  // in None.
  EXPECT_EQ(Ref::steal(api().GetQObjectClass()).get(), marker.get());
  *api().gQObjectClass = saved;
}

TEST_F(Destroyable, EmitPushesOneItemAndPopsIt) {
  Exec(
      "obj = Obj()\n"
      "seen = []\n"
      "def first(*args):\n"
      "    seen.append([(i.obj is obj, i.signal_name, len(i.handlers), i.stopped) for i in emission_stack])\n"
      "    obj.emit_stop_by_name('a')\n"
      "    seen.append(emission_stack[-1].stopped)\n"
      "def second(*args): seen.append(('second', args))\n"
      "catchers = {'a': [Record('a', first, (), None), Record('a', second, ('x',), None)]}\n"
      "empty = {}\n"
      "args = (obj,)\n");
  // Held in named references because several emissions below use them.
  Ref obj = Eval("obj"), args = Eval("args"), name = Eval("'a'");
  EXPECT_EQ(api().Emit(obj.get(), Eval("empty").get(), name.get(), args.get()), 0);
  // None stands for a missing handler table, as in an object whose __init__ has not run, and
  // counts as no handlers.
  EXPECT_EQ(api().Emit(obj.get(), Py_None, name.get(), args.get()), 0);
  EXPECT_EQ(Repr("seen"), "[]");
  // The first handler sees one item with two handlers, not stopped, and then stops it. The second
  // handler is never called, and the result 1 tells the caller that the emission was stopped.
  EXPECT_EQ(api().Emit(obj.get(), Eval("catchers").get(), name.get(), args.get()), 1);
  EXPECT_EQ(PyList_GET_SIZE(*api().gEmissionStack), 0);
  EXPECT_EQ(Repr("seen"), "[[(True, 'a', 2, False)], True]");

  // Stopping an emission that is not running changes nothing.
  EXPECT_EQ(api().EmitStopByName(obj.get(), name.get()), 0);
  // The slice leaves only the second handler. It gets the emission's arguments followed by its own
  // extra ones: (obj,) and ('x',) become (obj, 'x').
  EXPECT_EQ(api().Emit(obj.get(), Eval("{'a': catchers['a'][1:]}").get(), name.get(), args.get()), 0);
  EXPECT_TRUE(Holds("seen[-1] == ('second', (obj, 'x'))"));
}

TEST_F(Destroyable, NestedEmissionsStackUp) {
  Exec(
      "obj = Obj()\n"
      "depths = []\n"
      "obj.connect('a', lambda: (depths.append(len(emission_stack)), obj.emit('b')))\n"
      "obj.connect('b', lambda: depths.append([i.signal_name for i in emission_stack]))\n"
      "obj.emit('a')\n");
  // The handler of a runs at depth 1 and emits b, whose handler finds both items, the innermost
  // last.
  EXPECT_EQ(Repr("depths"), "[1, ['a', 'b']]");
  EXPECT_EQ(PyList_GET_SIZE(*api().gEmissionStack), 0);
}

// Each emission has a handler list of its own, also when class-wide handlers
// alone hear it: not the one of an emission still running (a nested one of
// the same signal from the same object), nor one a handler kept.
TEST_F(Destroyable, EmissionsOfClassWideHandlersHaveListsOfTheirOwn) {
  Exec(
      "class Nest(CDestroyable):\n"
      "    def __init__(self): CDestroyable.__init__(self, ['a'])\n"
      "obj = Nest()\n"
      "seen = []\n"
      "def note(*args):\n"
      "    seen.append(emission_stack[-1].handlers)\n"
      "    if len(emission_stack) == 1: obj.emit('a')\n"
      "record = Nest.class_connect('a', note)\n"
      "obj.emit('a')\n"
      "obj.emit('a')\n"
      "CDestroyable.class_disconnect(record)\n");
  // Each of the two outer calls is noted once at depth 1 and once nested at depth 2, which makes
  // four. Since seen keeps the lists alive, equal ids could only mean a shared list.
  EXPECT_TRUE(Holds("len(seen) == 4 and len({id(h) for h in seen}) == 4"));
}

// Finished emissions' items are used again only while nothing else holds
// them: not one a handler kept, nor one the cycle collector handed out.
TEST_F(Destroyable, EmissionItemsHeldElsewhereAreNotReused) {
  Exec(
      "import gc\n"
      "obj = Obj()\n"
      "kept, keep = [], True\n"
      "def note():\n"
      "    if keep: kept.append(emission_stack[-1])\n"
      "obj.connect('a', note)\n"
      "obj.connect('b', note)\n"
      "obj.emit('a')\n"
      "obj.emit('b')\n"
      "first = [(i.obj is obj, i.signal_name, len(i.handlers)) for i in kept]\n"
      "kept.clear()\n"
      "keep = False\n"
      "obj.emit('a')\n"
      "held = [o for o in gc.get_objects() if type(o) is destroyable._CEmissionStackItem]\n"
      "keep = True\n"
      "obj.emit('b')\n");
  // Both kept items still hold their own data after the second emission, so the item of a was not
  // filled again for b.
  EXPECT_EQ(Repr("first"), "[(True, 'a', 1), (True, 'b', 1)]");
  // With keep off, the item of the a emission is left to the module as a spare. Its three fields
  // are emptied, so a spare keeps no object, name or handler list alive.
  EXPECT_TRUE(
      Holds("len(held) == 1 and held[0].obj is None and held[0].signal_name is None and held[0].handlers is None"));
  // held now refers to the spare, which bars its reuse, so the emission of b has to run with a
  // different item.
  EXPECT_TRUE(Holds("len(kept) == 1 and kept[0].signal_name == 'b' and all(kept[0] is not i for i in held)"));
}

TEST_F(Destroyable, EmitFailuresPopTheStackAndReportTheType) {
  Exec(
      "obj = Obj()\n"
      "bad_list = {'a': [Record('a', print, (), None), 5]}\n"
      "not_a_list = {'a': 5}\n");
  Ref obj = Eval("obj"), name = Eval("'a'"), args = Eval("()");
  // Both texts are evaluated in the test's namespace, so a row can name a table prepared above or
  // spell out a literal.
  struct Row {
    const char* catchers;
    const char* args;
    std::string error;
  } rows[] = {
      {"bad_list", "()", "TypeError: Expected trelbase.destroyable._CHandlerRecord, got int"},
      {"not_a_list", "()", "TypeError: Expected list, got int"},
      {"5", "()", "TypeError: Expected dict, got int"},
      {"{}", "[]", "TypeError: Expected tuple, got list"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.catchers);
    // A result of -2 means that a Python error is set, unlike 0 and 1, which say whether the
    // emission was stopped. The stack must be empty here too, or later emissions would run above a
    // stale item.
    EXPECT_EQ(api().Emit(obj.get(), Eval(row.catchers).get(), name.get(), Eval(row.args).get()), -2);
    EXPECT_EQ(TakeError(), row.error);
    EXPECT_EQ(PyList_GET_SIZE(*api().gEmissionStack), 0);
  }
}

TEST_F(Destroyable, SingleHandlerCallsLogsAndTraces) {
  Exec(
      "calls = []\n"
      "def handler(*args): calls.append(args)\n"
      "def bad(*args): raise SystemExit('swallowed')\n"
      "good = Record('a', handler, ('x', 'y'), None)\n"
      "failing = Record('a', bad, None, None)\n");
  Ref args = Eval("(1,)");
  EXPECT_EQ(Ref::steal(api().EmitToSingleHandler(AsRecord(Eval("good")), args.get())).get(), Py_None);
  EXPECT_EQ(Repr("calls"), "[(1, 'x', 'y')]");
  // SystemExit does not derive from Exception, yet it is swallowed like other handler errors: the
  // call gives None and the failure goes to the log.
  EXPECT_EQ(Ref::steal(api().EmitToSingleHandler(AsRecord(Eval("failing")), args.get())).get(), Py_None);
  // The message formats text that is already a repr, so the handler appears with an extra pair of
  // quotes.
  EXPECT_TRUE(Holds("logged == ['Error during emit(): %r' % repr(bad)]"));
  // Arguments of the wrong type are the caller's mistake, not the handler's: this comes back as
  // null with the error set and is not logged.
  EXPECT_EQ(api().EmitToSingleHandler(AsRecord(Eval("good")), Eval("[1]").get()), nullptr);
  EXPECT_EQ(TakeError(), "TypeError: Expected tuple, got list");
}

TEST_F(Destroyable, GetHandlersOrdersInstanceThenMatchingClassWide) {
  // Four class-wide records are connected and only on_base should be found: on_other has another
  // signal, on_unrelated belongs to a class sub is no instance of, and cleared is disconnected
  // again through the instance.
  Exec(
      "class Sub(Obj): pass\n"
      "sub = Sub()\n"
      "inst = [Record('a', print, (), None)]\n"
      "on_base = Obj.class_connect('a', print)\n"
      "on_other = CDestroyable.class_connect('other', print)\n"
      "on_unrelated = type('Unrelated', (CDestroyable,), {}).class_connect('a', print)\n"
      "cleared = Obj.class_connect('a', print)\n"
      "sub.disconnect(cleared)\n");
  Ref handlers = Ref::steal(api().GetHandlers(Eval("sub").get(), Eval("{'a': inst}").get(), Eval("'a'").get()));
  ASSERT_TRUE(handlers) << TakeError();
  PyDict_SetItemString(ns_.get(), "handlers", handlers.get());
  // The result must be a new list even when it starts with the instance's records, so that
  // changing one does not change the other.
  EXPECT_TRUE(Holds("handlers == inst + [on_base] and handlers is not inst"));
  // The class-wide table belongs to the module and outlives this test, so records left in it would
  // reach later ones.
  Exec(
      "CDestroyable.class_disconnect(on_base)\nCDestroyable.class_disconnect(on_other)\n"
      "CDestroyable.class_disconnect(on_unrelated)\n");
}

// The snapshot is the instance list as it was before the class-wide look-up,
// which may run code (a key whose hash equals the name's).
TEST_F(Destroyable, EmitCopiesTheInstanceListBeforeTheClassWideLookUp) {
  Exec(
      "obj = Obj()\n"
      "calls = []\n"
      "catchers = {'a': [Record('a', lambda *a: calls.append('first'), (), None)]}\n"
      "class Key:\n"
      "    def __hash__(self): return hash('a')\n"
      "    def __eq__(self, other):\n"
      "        if len(catchers['a']) == 1:\n"
      "            catchers['a'].append(Record('a', lambda *a: calls.append('late'), (), None))\n"
      "        return False\n"
      "key = Key()\n");
  // Looking up 'a' in this table meets the planted key with the same hash and calls its __eq__,
  // which appends a second record to the instance list in the middle of the emission.
  PyObject* classes = *api().gClassSignalHandlers;
  Ref key = Eval("key"), empty = Ref::steal(PyList_New(0));
  ASSERT_EQ(PyDict_SetItem(classes, key.get(), empty.get()), 0);
  Ref obj = Eval("obj"), name = Eval("'a'"), args = Eval("()");
  EXPECT_EQ(api().Emit(obj.get(), Eval("catchers").get(), name.get(), args.get()), 0);
  // Taken out again so that later look-ups of the name do not run this code.
  EXPECT_EQ(PyDict_DelItem(classes, key.get()), 0);
  EXPECT_EQ(Repr("calls"), "['first']");
  // Shows that the late record really was added during the emission; without this, the check on
  // calls could pass without testing anything.
  EXPECT_EQ(Repr("len(catchers['a'])"), "2");
}

// Class-wide records connected while the snapshot is made (by an isinstance
// check) are in it, past the room made for the records seen at its start,
// and the list's storage grows for them.
TEST_F(Destroyable, EmitSnapshotTakesClassWideRecordsAddedWhileMade) {
  // Only start is connected when the snapshot begins. The isinstance check made for it connects
  // five more, and calls is then no longer empty, so later checks add nothing.
  Exec(
      "calls = []\n"
      "class Meta(type):\n"
      "    def __instancecheck__(cls, inst):\n"
      "        if len(calls) < 1:\n"
      "            calls.append('check')\n"
      "            for i in range(5): Growing.class_connect('a', lambda *a, i=i: calls.append(i))\n"
      "        return True\n"
      "class Growing(CDestroyable, metaclass=Meta):\n"
      "    def __init__(self): CDestroyable.__init__(self, ['a'])\n"
      "Growing()\n"
      "import sys\n"
      "def start(*args):\n"
      "    h = emission_stack[-1].handlers\n"
      "    calls.append(('start', len(h), sys.getsizeof(h) - sys.getsizeof([]) >= 8 * len(h)))\n"
      "Growing.class_connect('a', start)\n"
      "obj = Obj()\n");
  Ref obj = Eval("obj"), name = Eval("'a'"), args = Eval("()");
  EXPECT_EQ(api().Emit(obj.get(), Py_None, name.get(), args.get()), 0);
  // The snapshot holds six records, start first and then 0 to 4. The size check asks for room for
  // six pointers of 8 bytes, 48 in all, beyond an empty list.
  EXPECT_EQ(Repr("calls"), "['check', ('start', 6, True), 0, 1, 2, 3, 4]");
  PyDict_SetItemString(ns_.get(), "classes", *api().gClassSignalHandlers);
  // Iterates over a copy, because each disconnect changes the list. When the last record goes, the
  // key goes with it.
  Exec("for r in list(classes['a']): CDestroyable.class_disconnect(r)\n");
  EXPECT_TRUE(Holds("'a' not in classes"));
}

// A metaclass's own instance check decides which class-wide handlers hear
// an emission, also for instances of the class.
TEST_F(Destroyable, EmitAsksTheMetaclassWhetherClassWideHandlersHear) {
  // The object's class derives from both Shy and Plain, so a plain walk of its bases would match
  // both. Shy's metaclass refuses, and only the handler of Plain may be called.
  Exec(
      "calls = []\n"
      "class Refusing(type):\n"
      "    def __instancecheck__(cls, inst): return False\n"
      "class Shy(Obj, metaclass=Refusing): pass\n"
      "class Plain(Obj): pass\n"
      "obj = type(Shy)('Both', (Shy, Plain), {})()\n"
      "shy = Shy.class_connect('a', lambda *a: calls.append('shy'))\n"
      "plain = Plain.class_connect('a', lambda *a: calls.append('plain'))\n");
  Ref obj = Eval("obj"), name = Eval("'a'"), args = Eval("()");
  EXPECT_EQ(api().Emit(obj.get(), Py_None, name.get(), args.get()), 0);
  EXPECT_EQ(Repr("calls"), "['plain']");
  Exec("CDestroyable.class_disconnect(shy)\nCDestroyable.class_disconnect(plain)\n");
}

TEST_F(Destroyable, RemoveAndDisconnectFromTables) {
  // The instance table is tried first: when rec is in both tables, only that entry goes and the
  // class-wide one stays. A list that becomes empty is removed together with its key.
  struct Row {
    const char* tables;  // sets inst (or None) and cls_t around rec and other
    int want;
    const char* after;
  } rows[] = {
      {"inst = {'a': [rec]}; cls_t = {'a': [rec]}", 1, "inst == {} and cls_t == {'a': [rec]}"},
      {"inst = {'a': [other, rec]}; cls_t = {}", 1, "inst == {'a': [other]}"},
      {"inst = {'a': [other]}; cls_t = {'a': [rec, other]}", 1, "cls_t == {'a': [other]}"},
      {"inst = None; cls_t = {'a': [rec]}", 1, "cls_t == {}"},
      {"inst = {'b': [rec]}; cls_t = {}", 0, "inst == {'b': [rec]}"},  // looked up by its own name only
      {"inst = {}; cls_t = {}", 0, "True"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tables);
    // Made anew for each row, since Disconnect empties the record it is given.
    Exec("rec = Record('a', print, (1,), Obj)\nother = Record('a', print, (), None)\n");
    Exec(row.tables);
    Ref rec = Eval("rec");
    EXPECT_EQ(api().Disconnect(Eval("inst").get(), Eval("cls_t").get(), AsRecord(rec)), row.want);
    EXPECT_TRUE(Holds(row.after));
    // Only the signal name survives. That also holds for the rows where the record was in neither
    // table and the result is 0.
    EXPECT_TRUE(
        Holds("(rec.signal_name, rec.proc, rec.extra, rec.cls, rec.while_alive) == ('a', None, (), None, None)"));
  }
  Exec("rec = Record('a', print, (), None)\ntable = {'a': [rec]}\n");
  Ref rec = Eval("rec");
  EXPECT_EQ(api().RemoveFromDict(Eval("table").get(), AsRecord(rec)), 1);
  // The key vanished with its last record, so removing again finds nothing and gives 0, not an
  // error.
  EXPECT_EQ(api().RemoveFromDict(Eval("table").get(), AsRecord(rec)), 0);
  EXPECT_TRUE(Holds("table == {} and rec.proc is print"));  // removing does not clear
  EXPECT_EQ(api().RemoveFromDict(Eval("[]").get(), AsRecord(rec)), -2);
  EXPECT_EQ(TakeError(), "TypeError: Expected dict, got list");
}

TEST_F(Destroyable, ClearWhileAliveUndoesTheTie) {
  Exec(
      "x, y, dead = Obj(), Obj(), Obj()\n"
      "tied = x.connect_while_alive('a', print, y)\n"
      "dead.destroy()\n"
      "dead_tie = Record('a', print, (), None)\n"
      "dead_tie.while_alive = (dead, 'no disconnect for a dead object')\n"
      "odd = Record('a', print, (), None)\n"
      "odd.while_alive = ('not alive', 'hook')\n");
  EXPECT_TRUE(Holds("y.num_catchers('destroy') == 1"));
  // tied comes twice because the second call finds the tie already gone and must do nothing.
  // dead_tie names a destroyed object and odd something that is no destroyable; their second
  // elements are not records, so clearing may not try to disconnect them.
  for (const char* name : {"tied", "tied", "dead_tie", "odd"}) {
    SCOPED_TRACE(name);
    Ref rec = Eval(name);
    EXPECT_EQ(Ref::steal(api().ClearWhileAlive(AsRecord(rec))).get(), Py_None) << TakeError();
    EXPECT_EQ(AsRecord(rec)->while_alive, Py_None);
    EXPECT_NE(AsRecord(rec)->proc, Py_None);  // only the tie goes
  }
  // The tie had put one handler on y's destroy signal; clearing it took that handler away, but
  // left x's own handler usable.
  EXPECT_TRUE(Holds("y.num_catchers('destroy') == 0 and tied.proc is print"));
  Ref rec = Eval("tied");
  // Unlike clearing the tie, this empties the callback, the extra arguments and the class as well,
  // and keeps only the signal name.
  EXPECT_EQ(Ref::steal(api().ClearHandler(AsRecord(rec))).get(), Py_None);
  EXPECT_TRUE(Holds("(tied.signal_name, tied.proc, tied.extra, tied.cls) == ('a', None, (), None)"));
}

TEST_F(Destroyable, VirtualOperationsHonourPythonOverrides) {
  Exec(
      "plain = CDestroyable()\n"
      "class Says(Obj):\n"
      "    answer = 'yes'\n"
      "    def destroyed(self): return self.answer\n"
      "class Fails(Obj):\n"
      "    def destroyed(self): raise ValueError('no answer')\n"
      "class Impl(Obj):\n"
      "    def _destroy_impl(self): pass\n"
      "says, fails, impl = Says(), Fails(), Impl()\n");
  Ref plain = Eval("plain"), says = Eval("says"), fails = Eval("fails"), impl = Eval("impl");
  const DestroyableVTable* vt = gImports.destroyable.vtable;
  // Python subclasses share the base's table. Calling an entry honours an override, while its impl
  // member goes straight to the C routine.
  EXPECT_EQ(AsDestroyable(plain)->vtab, vt);
  EXPECT_EQ(vt->destroyed(AsDestroyable(plain)), 0);
  EXPECT_EQ(Ref::steal(vt->destroy(AsDestroyable(plain))).get(), Py_None);
  // The same question gave 0 before destroy ran; without an override, the answer follows the
  // object's state.
  EXPECT_EQ(vt->destroyed(AsDestroyable(plain)), 1);
  EXPECT_EQ(destroyable::Imports::Destroyed(plain.get()), 1);

  EXPECT_EQ(vt->destroyed(AsDestroyable(says)), 1);       // the override's truth value
  EXPECT_EQ(vt->destroyed.impl(AsDestroyable(says)), 0);  // the base alone
  EXPECT_EQ(Ref::steal(vt->destroy(AsDestroyable(says))).get(), Py_None);
  EXPECT_EQ(AsDestroyable(says)->fDestroyed, 0);  // it said it was destroyed already
  // A third result beside 0 and 1: the override raised, and the error is left for the caller.
  EXPECT_EQ(vt->destroyed(AsDestroyable(fails)), -1);
  EXPECT_EQ(TakeError(), "ValueError: no answer");

  Ref list = Ref::steal(vt->get_impl_list(AsDestroyable(impl)));
  ASSERT_TRUE(list) << TakeError();
  PyDict_SetItemString(ns_.get(), "impls", list.get());
  // The list holds the plain function from the class's own dictionary, not a method bound to the
  // object.
  EXPECT_TRUE(Holds("impls == [Impl.__dict__['_destroy_impl']]"));
}

// --- C subclasses -------------------------------------------------------------

// One with a field of its own and a table that extends the base's.
struct HolderObject {
  // Must stay the first member: the same pointer is used as a PyObject, a DestroyableObject and a
  // HolderObject.
  DestroyableObject base;
  // An owned reference, None from Holder_new on and null only after it has been cleared for
  // collection or release.
  PyObject* fPayload;
};

// Deriving keeps the base's entries in front, so code that knows only DestroyableVTable can use
// this table, and new operations come after them.
struct HolderVTable : DestroyableVTable {
  PyObject* (*Payload)(HolderObject* self);
};

// Objects store the address of this table, so it has to outlive them. The test fills it before it
// creates the type.
HolderVTable gHolderVTable;
PyTypeObject* gHolderType = nullptr;
int gHolderFreed = 0;
int gHolderDestroys = 0;

// Lets go of the payload, then hands over to the base's own routine, which does the rest of the
// destruction and supplies the result.
PyObject* HolderDestroy(DestroyableObject* self) {
  ++gHolderDestroys;
  kit::Assign(reinterpret_cast<HolderObject*>(self)->fPayload, Py_NewRef(Py_None));
  return gImports.destroyable.vtable->destroy.impl(self);
}

PyObject* HolderPayload(HolderObject* self) { return Py_NewRef(self->fPayload); }

PyObject* Holder_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {
  PyObject* self = gImports.destroyable.type->tp_new(type, args, kwds);
  if (!self) return nullptr;
  auto* h = reinterpret_cast<HolderObject*>(self);
  // The base's tp_new has just installed its own table. Without this line, destroying a holder
  // would go past HolderDestroy.
  h->base.vtab = &gHolderVTable;
  // New objects start zeroed, and the getter and Payload take a reference to this field without a
  // null check, so it must hold an object.
  h->fPayload = Py_NewRef(Py_None);
  return self;
}

int Holder_traverse(PyObject* self, visitproc visit, void* arg) {
  // Reports the subclass's reference before the base reports its own. If it were left out, the
  // collector could not recognise a cycle running through the payload.
  Py_VISIT(reinterpret_cast<HolderObject*>(self)->fPayload);
  return gImports.destroyable.type->tp_traverse(self, visit, arg);
}

int Holder_clear(PyObject* self) {
  // The macro sets the field to null before it drops the reference, so code run by that release
  // does not meet a dying object here.
  Py_CLEAR(reinterpret_cast<HolderObject*>(self)->fPayload);
  return gImports.destroyable.type->tp_clear(self);
}

void Holder_dealloc(PyObject* self) {
  // The finaliser goes first, while the object is still whole, because it may run Python handlers.
  // A negative result means one of them kept the object, which must then not be freed.
  if (PyObject_CallFinalizerFromDealloc(self) < 0) return;
  // Taken out of the collector's sight before any field goes, so a collection started by releasing
  // the payload cannot visit a half-dismantled object.
  PyObject_GC_UnTrack(self);
  Py_CLEAR(reinterpret_cast<HolderObject*>(self)->fPayload);
  // Reached only when the object is really being freed, not when the finaliser revived it.
  ++gHolderFreed;
  gImports.destroyable.type->tp_dealloc(self);
}

int Holder_set_payload(PyObject* self, PyObject* value, void*) {
  // Python passes null when the attribute is deleted; None is stored then, so that the getter
  // still has an object to return.
  kit::Assign(reinterpret_cast<HolderObject*>(self)->fPayload, Py_NewRef(value ? value : Py_None));
  return 0;
}

PyObject* Holder_get_payload(PyObject* self, void*) {
  return Py_NewRef(reinterpret_cast<HolderObject*>(self)->fPayload);
}

PyGetSetDef kHolderGetSet[] = {
    {"payload", Holder_get_payload, Holder_set_payload, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// No init slot is given, so the base's __init__ is inherited and CHolder takes a signal list in
// the same way.
PyType_Slot kHolderSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(Holder_new)},
    {Py_tp_traverse, reinterpret_cast<void*>(Holder_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(Holder_clear)},
    {Py_tp_dealloc, reinterpret_cast<void*>(Holder_dealloc)},
    {Py_tp_getset, kHolderGetSet},
    {0, nullptr},
};
PyType_Spec kHolderSpec = {"testmod.CHolder", sizeof(HolderObject), 0,
                           Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC, kHolderSlots};

// One that adds nothing: the base's routines do everything.
PyType_Slot kBareSlots[] = {{0, nullptr}};
// The collector flag is not named: since the spec has neither traverse nor clear, Python takes the
// flag and both routines from the base.
PyType_Spec kBareSpec = {"testmod.CBare", sizeof(DestroyableObject), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
                         kBareSlots};

// Returns a new reference, or null with the error set. The imports must be bound first, as the
// base type comes from them.
PyTypeObject* MakeSubclass(PyType_Spec& spec) {
  return reinterpret_cast<PyTypeObject*>(
      PyType_FromSpecWithBases(&spec, reinterpret_cast<PyObject*>(gImports.destroyable.type)));
}

TEST_F(Destroyable, CSubclassWithItsOwnFieldAndTable) {
  // Copies the base's entries first; only then are destroy replaced and Payload added. The other
  // way round, the copy would put the base's destroy back.
  kit::Inherit<DestroyableVTable>(gHolderVTable, *gImports.destroyable.vtable);
  // Both members of the entry name the same routine, so a call through the table runs
  // HolderDestroy directly and looks for no Python override.
  gHolderVTable.destroy = {HolderDestroy, HolderDestroy};
  gHolderVTable.Payload = HolderPayload;
  gHolderType = MakeSubclass(kHolderSpec);
  ASSERT_TRUE(gHolderType) << TakeError();
  PyDict_SetItemString(ns_.get(), "CHolder", reinterpret_cast<PyObject*>(gHolderType));

  // Explicit destroy through the table: the subclass's entry, then the base's.
  Exec("h = CHolder(['changed'])\nh.payload = 'kept'\ngot = []\nh.connect('destroy', got.append)\n");
  Ref h = Eval("h");
  // The downcast is valid because Holder_new stored gHolderVTable in this object.
  auto* vt = static_cast<const HolderVTable*>(AsDestroyable(h)->vtab);
  EXPECT_EQ(Repr("h.signals() == {'changed', 'destroy'}"), "True");
  Ref payload = Ref::steal(vt->Payload(reinterpret_cast<HolderObject*>(h.get())));
  EXPECT_EQ(PyUnicode_AsUTF8(payload.get()), std::string("kept"));
  EXPECT_EQ(Ref::steal(vt->destroy(AsDestroyable(h))).get(), Py_None);
  EXPECT_EQ(gHolderDestroys, 1);
  // The handler ran once with the object itself, and the subclass's part dropped the payload.
  EXPECT_TRUE(Holds("got == [h] and h.payload is None and h.destroyed()"));

  // A cycle through the payload: collected, finalised (destroyed through the
  // subclass's entry) and freed.
  Exec("c = CHolder()\nc.payload = c\nc.connect('destroy', lambda o: got.append('c'))\ndel c\n");
  int freed = gHolderFreed;
  PyGC_Collect();
  // One call from the explicit destroy of h and one from the finaliser of c. h itself is still
  // held by the namespace and is not freed.
  EXPECT_EQ(gHolderDestroys, 2);
  EXPECT_EQ(gHolderFreed, freed + 1);
  EXPECT_TRUE(Holds("len(got) == 2"));

  // A Python subclass of the C subclass overrides through the same table.
  Exec("class Py(CHolder):\n    def destroyed(self): return True\np = Py()\n");
  // p was built by Holder_new as well and so has the same table. Its destroyed entry was copied
  // from the base, look-up included, and finds the Python method.
  Ref p = Eval("p");
  EXPECT_EQ(vt->destroyed(AsDestroyable(p)), 1);
}

TEST_F(Destroyable, CSubclassWithoutFieldsUsesTheBaseRoutines) {
  PyTypeObject* bare = MakeSubclass(kBareSpec);
  ASSERT_TRUE(bare) << TakeError();
  PyDict_SetItemString(ns_.get(), "CBare", reinterpret_cast<PyObject*>(bare));
  // The lambda's default argument holds the object and the object holds the lambda, so deleting
  // the name frees nothing until the collector runs.
  Exec(
      "got = []\n"
      "b = CBare(['s'])\n"
      "b.connect('destroy', lambda o, keep=b: got.append('destroyed'))  # a cycle through its handlers\n"
      "del b\n");
  EXPECT_TRUE(Holds("got == []"));
  PyGC_Collect();
  EXPECT_TRUE(Holds("got == ['destroyed']"));
  Ref b = Eval("CBare()");
  EXPECT_EQ(AsDestroyable(b)->vtab, gImports.destroyable.vtable);
  // Gives back the reference from MakeSubclass; the namespace and the live instance have their
  // own.
  Py_DECREF(bare);
}

// --- The kit's recipe: a kit::Class derived from CDestroyable -------------------

struct TrackedObject : DestroyableObject {
  // Holds the list passed to __init__. The field is visited, so the collector can follow cycles
  // through it.
  PyObject* fLog;  // what destroy did
};

PyTypeObject* gTrackedType = nullptr;
DestroyableVTable gTrackedVTable;

PyObject* TrackedDestroy(DestroyableObject* obj) {
  // Derivation, not a base member as in HolderObject, so a static_cast leads from the base to the
  // subclass.
  auto* self = static_cast<TrackedObject*>(obj);
  Ref entry = Ref::steal(PyUnicode_FromString("c++"));
  // The log is checked for being a list because __init__ accepts any object. A failed append ends
  // here with its error, before the base has destroyed anything.
  if (!entry || (PyList_Check(self->fLog) && PyList_Append(self->fLog, entry.get()) < 0)) return nullptr;
  // Calls the base's routine by its impl. A call through the entry itself would look for an
  // override again, find PyTracked.destroy and loop back through super() to here.
  return gImports.destroyable.vtable->destroy.impl(obj);
}

// Its destroy replaces the base's slot, looked up as CDestroyable's are.
using TrackedOps = kit::Operations<destroyable::Lookup<&gTrackedType>,
                                   kit::Op<"destroy", &DestroyableVTable::destroy, TrackedDestroy>>;

int TrackedInit(TrackedObject* self, PyObject* log) {
  Ref no_args = Ref::steal(PyTuple_New(0));
  // The base is initialised without a signal list and before the log is stored; if that fails,
  // fLog is left alone. The destroy signal can still be connected.
  if (!no_args || gImports.destroyable.type->tp_init(reinterpret_cast<PyObject*>(self), no_args.get(), nullptr) < 0)
    return -1;
  kit::Assign(self->fLog, Py_NewRef(log));
  return 0;
}

using Tracked =
    kit::Class<TrackedObject,
               kit::Fields<TrackedObject, kit::Field<"fLog", &TrackedObject::fLog, kit::kReadOnly | kit::kVisited>>>;

TEST_F(Destroyable, KitSubclassIsFinalisedThroughItsOwnDestroy) {
  // The base's entries come first and Fill then replaces destroy alone; destroyed and
  // get_impl_list stay the base's.
  kit::Inherit<DestroyableVTable>(gTrackedVTable, *gImports.destroyable.vtable);
  TrackedOps::Fill(gTrackedVTable);
  Ref module = Ref::steal(PyModule_New("testmod"));
  ASSERT_TRUE(module && Tracked::Make(module.get(), {.name = "testmod.CTracked",
                                                     .flags = Py_TPFLAGS_BASETYPE,
                                                     .methods = TrackedOps::Methods(),
                                                     .init = kit::Def<"__init__", TrackedInit, "log">::Init(),
                                                     .vtable = &gTrackedVTable,
                                                     .base = reinterpret_cast<PyObject*>(gImports.destroyable.type)}))
      << TakeError();
  // The look-up of overrides was given the address of this variable, so it must be set before the
  // first object is destroyed.
  gTrackedType = Tracked::type;
  PyDict_SetItemString(ns_.get(), "CTracked", reinterpret_cast<PyObject*>(gTrackedType));
  Exec(
      "class PyTracked(CTracked):\n"
      "    def destroy(self):\n"
      "        self.fLog.append('py')\n"
      "        super().destroy()\n"
      "signalled = []\n"
      "def dropped(cls):\n"
      "    log = []\n"
      "    obj = cls(log)\n"
      "    obj.connect('destroy', lambda o: signalled.append(type(o).__name__))\n"
      "    del obj\n"
      "    return log\n"
      "def collected():\n"
      "    log = []\n"
      "    obj = CTracked(log)\n"
      "    obj.connect('destroy', lambda o, keep=obj: signalled.append(type(o).__name__))\n"
      "    del obj\n"
      "    before = list(log)\n"
      "    import gc; gc.collect()\n"
      "    return before, log\n");
  // Released undestroyed, alone or in a cycle: the finaliser destroys through
  // the table, reaching the subclass's entry, or a Python override of it
  // that calls up to it.
  EXPECT_EQ(Repr("dropped(CTracked)"), "['c++']");
  // The finaliser's call finds the Python override, which logs py and then reaches TrackedDestroy
  // through super().
  EXPECT_EQ(Repr("dropped(PyTracked)"), "['py', 'c++']");
  // The first list was copied before the collection and is empty, since the cycle through the
  // handler's default argument still kept the object alive.
  EXPECT_EQ(Repr("collected()"), "([], ['c++'])");
  // One signal for each object, in the order of the three calls above; the Python override did not
  // cause a second one.
  EXPECT_EQ(Repr("signalled"), "['CTracked', 'PyTracked', 'CTracked']");
  // Explicitly destroyed objects are not destroyed again.
  Exec("log = []\nt = CTracked(log)\nt.destroy()\ndel t\n");
  // Deleting t runs its finaliser too, but the object is already destroyed, so the log keeps a
  // single entry.
  EXPECT_EQ(Repr("log"), "['c++']");
}

}  // namespace
