// recencymap's C++ core, driven through the tables of virtual operations as
// the modules that import the classes drive it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <list>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "duderuro/recencymap/internal.h"
#include "tests/support/pyerr.hpp"

namespace {

using kit::Ref;
using recencymap::ItemObject;
using recencymap::MapObject;

constexpr auto TakeError = pyerr::Take;

// Returns an owned reference, so a call such as Key(k).get() used as an argument stays valid until
// the full expression ends.
Ref Key(const std::string& k) { return Ref::steal(PyUnicode_FromString(k.c_str())); }
Ref Int(long v) { return Ref::steal(PyLong_FromLong(v)); }
std::string Text(PyObject* o) {
  // Needs a non-null object whose str() succeeds. The UTF-8 buffer belongs to s, and the returned
  // std::string copies it before s lets go.
  Ref s = Ref::steal(PyObject_Str(o));
  return PyUnicode_AsUTF8(s.get());
}

// The keys from front to back, after checking every invariant of the list
// against the dict.
std::vector<std::string> CheckedKeys(MapObject* m) {
  std::vector<std::string> keys;
  // Stays null for an empty map, so the check after the loop then demands a null fLast too.
  ItemObject* prev = nullptr;
  for (ItemObject* item = m->fFirst; item; item = item->next) {
    EXPECT_EQ(item->prev, prev) << "prev link of " << Text(item->key);
    // The dict maps a key to the list item itself, so the same object must be found both ways.
    // PyDict_GetItem lends its reference; nothing is released here.
    EXPECT_EQ(PyDict_GetItem(m->fDict, item->key), reinterpret_cast<PyObject*>(item));
    keys.push_back(Text(item->key));
    prev = item;
    // A list whose links run in a circle would keep this loop going for ever; one key more than
    // the dict holds is proof enough to stop.
    if (keys.size() > static_cast<std::size_t>(PyDict_GET_SIZE(m->fDict))) {
      ADD_FAILURE() << "the list is longer than the dict";
      break;
    }
  }
  EXPECT_EQ(m->fLast, prev);
  // The loop showed that the listed items are in the dict. Equal counts add the other direction:
  // the dict has no entry that the list misses.
  EXPECT_EQ(static_cast<Py_ssize_t>(keys.size()), PyDict_GET_SIZE(m->fDict));
  EXPECT_EQ(m->vtab->length(m), PyDict_GET_SIZE(m->fDict));
  return keys;
}

class RecencyMap : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The classes are made once per process and outlive the suite, so a repeated run of the suite
    // must not make them again.
    if (recencymap::gMapType) return;
    Ref module = Ref::steal(PyModule_New("recencymap_under_test"));
    ASSERT_TRUE(module && recencymap::MakeClasses(module.get())) << TakeError();
    Py_INCREF(module.get());  // kept for the life of the classes
  }
  void TearDown() override {
    // The assertion switch is global; setting it here gives the next test the same start whatever
    // this one did.
    kit::gAssertions = true;
    // An error left set would surface in some later, unrelated Python call, so it is reported
    // against the test that caused it.
    EXPECT_EQ(TakeError(), "") << "a test left an error set";
  }

  // Both -1 and 0 mean no limit: "Sa Sb Sc" keeps three keys with either, while a limit of 2 keeps
  // c and b.
  static Ref NewMap(Py_ssize_t max_length = -1) {
    return Ref::steal(reinterpret_cast<PyObject*>(recencymap::NewMap(max_length)));
  }
  // The pointer is borrowed, so the Ref must outlive its use.
  static MapObject* M(const Ref& r) { return reinterpret_cast<MapObject*>(r.get()); }

  // Runs a script of operations, one per word: "Sk" Set k (value: its
  // position in the script), "sk" Set k at the back, "Gk" get k, "gk" get k
  // without moving, "Pk" pop k, "Tn" trim to n, "L" PopLastItem, "l" the
  // binder's PopLast (shown as PopLastItem shows its pair). Returns the
  // results of the reading operations, space separated.
  static std::string Run(MapObject* m, const std::string& script) {
    std::istringstream words(script);
    std::string word, out;
    long step = 0;
    // Takes over the reference it is given. A null result is written as the pending error in angle
    // brackets, which also clears that error, so a script can go on after a failure.
    auto result = [&](PyObject* r) {
      if (!r) {
        out += "<" + TakeError() + "> ";
        return;
      }
      out += Text(r) + " ";
      Py_DECREF(r);
    };
    while (words >> word) {
      // Counted before use and for reading words too, so the first word is step 1. In "Sa Sb Sc
      // Gb" the get finds the value 2, stored by the second word.
      ++step;
      char op = word[0];
      // Built for each word, though T, L and l make no use of it.
      Ref key = Key(word.substr(1));
      if (op == 'S' || op == 's') {
        // The optional arguments travel in a struct that starts with how many of them are given:
        // one here, two for get below. A null pointer in place of the struct leaves them at their
        // defaults.
        recencymap::SetArgs first{1, {op == 'S'}};
        Ref value = Int(step);
        Ref r = Ref::steal(m->vtab->Set(m, key.get(), value.get(), &first));
        EXPECT_TRUE(r) << TakeError();
      } else if (op == 'G' || op == 'g') {
        // The first option is the value returned for a missing key, the second says whether a hit
        // moves to the front.
        recencymap::GetArgs opt{2, {Py_None, op == 'G'}};
        result(m->vtab->get(m, key.get(), &opt));
      } else if (op == 'P') {
        // A default makes the pop of a missing key print "-" instead of failing with a KeyError.
        Ref dflt = Key("-");
        result(m->vtab->pop(m, key.get(), dflt.get()));
      } else if (op == 'T') {
        Ref r = Ref::steal(m->vtab->Trim(m, std::stol(word.substr(1))));
        EXPECT_TRUE(r) << TakeError();
      } else if (op == 'L') {
        result(m->vtab->PopLastItem(m));
      } else if (op == 'l') {
        Ref k, v;
        // PopLast has three outcomes: false with an error set and both Refs empty, true with empty
        // Refs for an empty map, and true with the pair filled in.
        if (!recencymap::Imports::PopLast(m, k, v)) {
          EXPECT_FALSE(k || v);
          result(nullptr);
        } else {
          // PyTuple_Pack takes references of its own, so k and v can still release theirs. None
          // gets a new reference because result releases what it is given.
          result(k ? PyTuple_Pack(2, k.get(), v.get()) : Py_NewRef(Py_None));
        }
      }
    }
    return out;
  }
};

using Keys = std::vector<std::string>;

// For example, with a limit of 2, "Sa Sb Sc Gb Sd" drops a when c arrives (c b), moves b to the
// front (b c), then drops c to make room for d (d b). The get alone decides that b survives.
TEST_F(RecencyMap, OperationsKeepTheOrderOfUse) {
  struct Row {
    Py_ssize_t max_length;
    std::string script;
    std::string results;
    Keys keys;  // front to back
  } rows[] = {
      {2, "Sa Sb Sc", "", {"c", "b"}},
      {2, "Sa Sb Sc Gb", "2 ", {"b", "c"}},
      {2, "Sa Sb Sc Gb Sd", "2 ", {"d", "b"}},
      {1, "Sa Sb Sc", "", {"c"}},
      {0, "Sa Sb Sc", "", {"c", "b", "a"}},
      {-1, "Sa Sb Sc", "", {"c", "b", "a"}},
      {-1, "Sa Sb sk L", "('k', 3) ", {"b", "a"}},
      {-1, "Sa Sb sa", "", {"b", "a"}},       // present key at the back: only the value changes
      {-1, "Sa Sb sb Gb", "3 ", {"b", "a"}},  // ... and stays where it was
      {-1, "Sa Sb Sc ga", "1 ", {"c", "b", "a"}},
      {-1, "Sa Sb Sc Ga Gz", "1 None ", {"a", "c", "b"}},
      {-1, "Sa Pz Pa", "- 1 ", {}},
      {-1, "L", "None ", {}},
      {-1, "Sa Sb sk l", "('k', 3) ", {"b", "a"}},
      {-1, "l", "None ", {}},
      {-1, "Sa Sb Sc Ga l L l l", "1 ('b', 2) ('c', 3) ('a', 1) None ", {}},
      {-1, "Sa Sb Sc T0", "", {}},
      {-1, "Sa Sb Sc T5", "", {"c", "b", "a"}},
      {-1, "Sa Sb Sc T1", "", {"c"}},
      {-1, "Sa Sb Sc Pb", "2 ", {"c", "a"}},
      {-1, "Sa Sb Sc Pc Pa", "3 1 ", {"b"}},
      {-1, "sa sb sc", "", {"a", "b", "c"}},
      {2, "sa sb sc", "", {"a", "c"}},  // a full map drops its back before a new item goes in
      {-1, "Sa Sa Sa", "", {"a"}},
  };
  for (const Row& r : rows) {
    // A new map per row, so no order or value carries over from the row before.
    Ref m = NewMap(r.max_length);
    EXPECT_EQ(Run(M(m), r.script), r.results) << r.script;
    EXPECT_EQ(CheckedKeys(M(m)), r.keys) << r.script;
  }
}

// Random operations against a plain list of keys.
TEST_F(RecencyMap, AgreesWithAModelUnderRandomOperations) {
  // The fixed seed repeats the same operations on each run, so a failing step can be reproduced.
  std::mt19937 rng(5);
  for (Py_ssize_t max_length : {-1, 1, 3, 8}) {
    // One map lives through all 3000 steps of its limit, so damage done by one operation can show
    // in a later one.
    Ref m = NewMap(max_length);
    std::list<std::string> model;
    std::string script;
    for (int step = 0; step < 3000; ++step) {
      // Twelve keys, a to l, are more than the largest limit of 8. Bounded maps therefore fill up
      // and evict, and keys still recur often enough to hit present ones.
      std::string key(1, static_cast<char>('a' + rng() % 12));
      auto at = std::find(model.begin(), model.end(), key);
      switch (rng() % 6) {
        case 0:
        case 1:
          script = "S" + key;
          // A present key merely moves, so it evicts nothing even when the map is full.
          if (at != model.end()) {
            model.erase(at);
          } else if (max_length > 0 && static_cast<Py_ssize_t>(model.size()) >= max_length) {
            // Room is made before the insert: with a limit of 3 and three keys, the model shrinks
            // to 2 and the push brings it back to 3.
            model.resize(max_length - 1);
          }
          model.push_front(key);
          break;
        case 2:
          script = "s" + key;
          // A present key set at the back keeps its place, so the model changes for a missing key
          // only.
          if (at == model.end()) {
            if (max_length > 0 && static_cast<Py_ssize_t>(model.size()) >= max_length) model.resize(max_length - 1);
            model.push_back(key);
          }
          break;
        case 3:
          script = "G" + key;
          // Moves the node itself to the front; the order of the other keys stays.
          if (at != model.end()) model.splice(model.begin(), model, at);
          break;
        case 4:
          script = "P" + key;
          if (at != model.end()) model.erase(at);
          break;
        default:
          // Three quarters of these steps pop the back, split between the two ways of popping; the
          // rest trim to a length from 0 to 5.
          script = rng() % 4 ? (rng() % 2 ? "L" : "l") : "T" + std::to_string(rng() % 6);
          if ((script == "L" || script == "l") && !model.empty()) model.pop_back();
          // The size check matters because resize would also grow the list, adding empty keys,
          // where a trim to more than the present length changes nothing.
          if (script[0] == 'T' && model.size() > std::stoul(script.substr(1)))
            model.resize(std::stoul(script.substr(1)));
      }
      // Each call restarts the step count, so every value stored here is 1. This test compares
      // order, and the table above covers the values.
      Run(M(m), script);
      // Stops at the first difference, since the later steps would merely repeat it.
      ASSERT_EQ(CheckedKeys(M(m)), Keys(model.begin(), model.end())) << "after " << script << " at step " << step;
    }
  }
}

// A back item whose key has left the dict (a key that compares unequal to
// itself, say) is a KeyError for PopLast as for PopLastItem; the map keeps it.
TEST_F(RecencyMap, PopLastOfAKeyMissingFromTheDictFails) {
  Ref m = NewMap();
  Run(M(m), "Sa Sb");
  Ref a = Key("a");
  // Deleted straight from the dict, past the map's own operations, so the list still ends in the
  // item for a.
  ASSERT_EQ(PyDict_DelItem(M(m)->fDict, a.get()), 0);
  // Kept to prove that the failed pops leave this same item at the back, and to put it into the
  // dict again so that CheckedKeys can pass.
  Ref kept = Ref::borrow(reinterpret_cast<PyObject*>(M(m)->fLast));
  EXPECT_EQ(Run(M(m), "l"), "<KeyError: 'a'> ");
  EXPECT_EQ(Run(M(m), "L"), "<KeyError: 'a'> ");
  EXPECT_EQ(reinterpret_cast<PyObject*>(M(m)->fLast), kept.get());
  ASSERT_EQ(PyDict_SetItem(M(m)->fDict, a.get(), kept.get()), 0);
  EXPECT_EQ(CheckedKeys(M(m)), (Keys{"b", "a"}));
}

TEST_F(RecencyMap, TrimRefusesANegativeCount) {
  Ref m = NewMap();
  Run(M(m), "Sa");
  // Called through the table directly because Run expects its trims to succeed. Zero is still a
  // valid count and empties the map.
  EXPECT_FALSE(M(m)->vtab->Trim(M(m), -1));
  EXPECT_EQ(TakeError(), "ValueError: Count cannot be negative: count=-1");
  EXPECT_EQ(CheckedKeys(M(m)), Keys{"a"});
}

TEST_F(RecencyMap, FailuresLeaveTheMapAsItWas) {
  // The map is full on purpose: a Set that dropped its back item before finding the key unhashable
  // would lose a, and the last check would show it.
  Ref m = NewMap(2);
  Run(M(m), "Sa Sb");
  Ref unhashable = Ref::steal(PyList_New(0));
  Ref value = Int(1);
  EXPECT_FALSE(M(m)->vtab->Set(M(m), unhashable.get(), value.get(), nullptr));
  // rfind with position 0 tests for a prefix, which leaves Python's own wording after the type
  // name free to differ.
  EXPECT_EQ(TakeError().rfind("TypeError", 0), 0u);
  EXPECT_FALSE(M(m)->vtab->get(M(m), unhashable.get(), nullptr));
  EXPECT_EQ(TakeError().rfind("TypeError", 0), 0u);
  EXPECT_FALSE(M(m)->vtab->pop(M(m), unhashable.get(), Py_None));
  EXPECT_EQ(TakeError().rfind("TypeError", 0), 0u);
  EXPECT_EQ(CheckedKeys(M(m)), (Keys{"b", "a"}));
}

TEST_F(RecencyMap, NewItemsWithLinksFailTheAssertionWhileAssertionsAreOn) {
  Ref m = NewMap();
  Run(M(m), "Sa Sb");
  // With b and a in the map, the front item b has a link to a, which a new item must not have.
  auto* linked = M(m)->fFirst;
  // This item has no links, but its key equals one already in the map, so the key is the sole
  // reason for the refusal.
  Ref fresh = Ref::steal(PyObject_CallFunction(reinterpret_cast<PyObject*>(recencymap::gItemType), "si", "a", 9));
  ASSERT_TRUE(fresh) << TakeError();
  auto* item = reinterpret_cast<ItemObject*>(fresh.get());
  // A key already present.
  EXPECT_FALSE(M(m)->vtab->MoveToFirst(M(m), item, true));
  EXPECT_EQ(TakeError(), "AssertionError");
  // An item with links.
  EXPECT_FALSE(M(m)->vtab->MoveToLast(M(m), linked, true));
  EXPECT_EQ(TakeError(), "AssertionError");
  EXPECT_EQ(CheckedKeys(M(m)), (Keys{"b", "a"}));
  // The refused moves must leave nothing half done: the map's own validation passes as well as the
  // outside check.
  EXPECT_EQ(M(m)->vtab->DbgValidate(M(m)), 1);
}

TEST_F(RecencyMap, MoveOperationsThroughTheTable) {
  Ref m = NewMap();
  Run(M(m), "Sa Sb Sc");
  // The order is c b a, so this is the back item. The moves below give a c b, then a b c, and z
  // joins at the end.
  ItemObject* a = M(m)->fLast;
  Ref r1 = Ref::steal(M(m)->vtab->MoveToFirst(M(m), a, false));
  EXPECT_EQ(CheckedKeys(M(m)), (Keys{"a", "c", "b"}));
  ItemObject* c = M(m)->fFirst->next;
  Ref r2 = Ref::steal(M(m)->vtab->MoveToLast(M(m), c, false));
  EXPECT_EQ(CheckedKeys(M(m)), (Keys{"a", "b", "c"}));
  Ref fresh = Ref::steal(PyObject_CallFunction(reinterpret_cast<PyObject*>(recencymap::gItemType), "si", "z", 0));
  // The flag true marks an item that is new to the map, so it has to enter the dict as well as the
  // list; CheckedKeys would fail on z otherwise.
  Ref r3 = Ref::steal(M(m)->vtab->MoveToLast(M(m), reinterpret_cast<ItemObject*>(fresh.get()), true));
  EXPECT_EQ(CheckedKeys(M(m)), (Keys{"a", "b", "c", "z"}));
  ASSERT_TRUE(r1 && r2 && r3);
}

TEST_F(RecencyMap, UnlinkedItemsKeepTheirOwnLinks) {
  Ref m = NewMap();
  Run(M(m), "Sa Sb Sc");
  // Holds the middle item of c b a, so that its links can still be read after the map has let go
  // of it.
  Ref b = Ref::borrow(reinterpret_cast<PyObject*>(M(m)->fFirst->next));
  auto* item = reinterpret_cast<ItemObject*>(b.get());
  ItemObject *next = item->next, *prev = item->prev;
  Ref r = Ref::steal(M(m)->vtab->Unlink(M(m), item));
  ASSERT_TRUE(r);
  EXPECT_EQ(item->next, next);
  EXPECT_EQ(item->prev, prev);
  // The neighbours now point past b, although b still points at both of them.
  EXPECT_EQ(M(m)->fFirst->next, M(m)->fLast);
}

TEST_F(RecencyMap, IteratorsDeliverAndEndWithStopIteration) {
  Ref m = NewMap();
  Run(M(m), "Sa Sb Sc");
  struct Row {
    bool reverse;
    int kind;
    std::string want;
  } rows[] = {{false, recencymap::kKeyIterKind, "c b a "},
              {true, recencymap::kKeyIterKind, "a b c "},
              {false, recencymap::kValueIterKind, "3 2 1 "},
              {true, recencymap::kItemIterKind, "('a', 1) ('b', 2) ('c', 3) "}};
  for (const Row& r : rows) {
    Ref it = Ref::steal(reinterpret_cast<PyObject*>(recencymap::NewIter(m.get(), r.reverse, r.kind)));
    auto* iter = reinterpret_cast<recencymap::IterObject*>(it.get());
    std::string got;
    // The direct call returns null at the end with StopIteration set, so a C++ caller has to clear
    // that error itself.
    while (PyObject* v = iter->vtab->nextimpl(iter)) {
      got += Text(v) + " ";
      Py_DECREF(v);
    }
    EXPECT_EQ(TakeError(), "StopIteration");
    EXPECT_EQ(got, r.want);
  }
}

TEST_F(RecencyMap, AnIteratorMadeBeforeClearGoesOn) {
  Ref m = NewMap();
  Run(M(m), "Sa Sb Sc");
  Ref it = Ref::steal(reinterpret_cast<PyObject*>(recencymap::NewIter(m.get(), false, recencymap::kKeyIterKind)));
  auto* iter = reinterpret_cast<recencymap::IterObject*>(it.get());
  Ref first = Ref::steal(iter->vtab->nextimpl(iter));
  // The iterator has delivered c by now. The cleared map is empty, yet b and a are still to come.
  Ref cleared = Ref::steal(PyObject_CallMethod(m.get(), "Clear", nullptr));
  ASSERT_TRUE(cleared) << TakeError();
  EXPECT_EQ(CheckedKeys(M(m)), Keys{});
  Ref rest = Ref::steal(PySequence_List(it.get()));
  EXPECT_EQ(Text(rest.get()), "['b', 'a']");
}

TEST_F(RecencyMap, ReleasedItemsAndIteratorsAreReused) {
  {
    Ref m = NewMap();
    // All 300 items are alive together, so releasing them offers the free list more than one item
    // at a time to keep.
    for (int i = 0; i < 300; ++i) {
      Ref k = Int(i);
      Ref r = Ref::steal(M(m)->vtab->Set(M(m), k.get(), k.get(), nullptr));
    }
    for (int i = 0; i < 300; ++i) Ref::steal(M(m)->vtab->PopLastItem(M(m)));
  }
  // The free list stops growing at its fixed size, and the releases beyond it leave the count as
  // it is.
  EXPECT_EQ(recencymap::FreeItemCount(), recencymap::kFreeListSize);
  Ref m = NewMap();
  Ref k = Int(1);
  Ref r = Ref::steal(M(m)->vtab->Set(M(m), k.get(), k.get(), nullptr));
  EXPECT_EQ(recencymap::FreeItemCount(), recencymap::kFreeListSize - 1);
  // A reused item starts clean.
  EXPECT_EQ(M(m)->fFirst->next, nullptr);
  EXPECT_EQ(M(m)->fFirst->prev, nullptr);
  EXPECT_EQ(CheckedKeys(M(m)), Keys{"1"});

  std::vector<Ref> iters;
  // The vector keeps the iterators alive together; made and dropped one by one, they could keep
  // reusing a single one.
  for (int i = 0; i < 250; ++i)
    iters.push_back(Ref::steal(reinterpret_cast<PyObject*>(recencymap::NewIter(m.get(), false, 1))));
  iters.clear();
  EXPECT_EQ(recencymap::FreeIterCount(), recencymap::kFreeListSize);
}

TEST_F(RecencyMap, LongChainsAreReleasedWithoutDeepRecursion) {
  Ref m = NewMap();
  // If releasing one item released the next from inside the same call, a chain this long would
  // nest deeply enough to exhaust the stack.
  for (long i = 0; i < 300000; ++i) {
    Ref k = Int(i);
    Ref r = Ref::steal(M(m)->vtab->Set(M(m), k.get(), Py_None, nullptr));
    ASSERT_TRUE(r);
  }
  // Clear leaves the removed items linked to each other; the collector and
  // the release of the chain must cope with it.
  Ref it = Ref::steal(reinterpret_cast<PyObject*>(recencymap::NewIter(m.get(), true, 1)));
  Ref cleared = Ref::steal(PyObject_CallMethod(m.get(), "Clear", nullptr));
  m = nullptr;
  it = nullptr;
  // PyGC_Collect returns how many unreachable objects it found. Neighbours that refer to each
  // other form cycles, so the chain is left for the collector to find.
  EXPECT_GE(PyGC_Collect(), 300000);
}

// An owner may keep its items out of the collector's lists; every way an item
// leaves the map, gets a new value or is reached from Python brings it back.
TEST_F(RecencyMap, ItemsKeptOutOfTheCollectorComeBackWhenTheyLeaveOrAreReached) {
  using Imports = recencymap::Imports;
  struct Case {
    const char* label;
    std::function<void(const Ref& m)> act;
    Keys back;  // the items tracked again (all others stay out)
  };
  const std::vector<Case> cases = {
      {"pop", [](const Ref& m) { Run(M(m), "Pb"); }, {"b"}},
      {"PopLastItem", [](const Ref& m) { Run(M(m), "L"); }, {"a"}},
      {"Trim", [](const Ref& m) { Run(M(m), "T1"); }, {"a", "b"}},
      {"Set of a present key", [](const Ref& m) { Run(M(m), "Sb"); }, {"b"}},
      {"get", [](const Ref& m) { Run(M(m), "Ga"); }, {}},
      {"Clear", [](const Ref& m) { Ref::steal(PyObject_CallMethod(m.get(), "Clear", nullptr)); }, {"a", "b", "c"}},
      {"_fFirst", [](const Ref& m) { Ref::steal(PyObject_GetAttrString(m.get(), "_fFirst")); }, {"c"}},
      {"val of an item",
       [](const Ref& m) { Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(M(m)->fLast), "val")); },
       {"a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Ref m = NewMap();
    Run(M(m), "Sa Sb Sc");
    std::vector<std::pair<std::string, Ref>> items;
    for (ItemObject* item = M(m)->fFirst; item; item = item->next) {
      Imports::UntrackItem(item);
      // The extra reference keeps a popped or trimmed item in memory, so its tracking state can be
      // read afterwards.
      items.emplace_back(Text(item->key), Ref::borrow(reinterpret_cast<PyObject*>(item)));
    }
    c.act(m);
    ASSERT_EQ(TakeError(), "");
    Keys back;
    for (const auto& [key, item] : items) {
      if (PyObject_GC_IsTracked(item.get())) back.push_back(key);
    }
    // The items were gathered from front to back, c b a, while the expected keys are in
    // alphabetical order.
    std::sort(back.begin(), back.end());
    EXPECT_EQ(back, c.back);
  }
}

// Items out of the collector's lists hold each other through their links; a
// map cleared or released lets the collector take them.
TEST_F(RecencyMap, ItemsKeptOutOfTheCollectorAreCollectedWhenTheMapGoes) {
  for (const char* how : {"Clear", "release"}) {
    SCOPED_TRACE(how);
    Ref m = NewMap();
    Ref marker = Ref::steal(PySet_New(nullptr));  // a value the collector can watch
    Ref k = Key("x");
    Ref r = Ref::steal(M(m)->vtab->Set(M(m), k.get(), marker.get(), nullptr));
    Run(M(m), "Sa Sb");
    // The collector examines tracked objects only. A cycle of untracked items would stay in memory
    // for good, so the map has to bring them back as it goes.
    for (ItemObject* item = M(m)->fFirst; item; item = item->next) recencymap::Imports::UntrackItem(item);
    // Read while the item for x still holds the marker; the release of that item is the drop by
    // one expected below.
    const Py_ssize_t refs = Py_REFCNT(marker.get());
    if (std::string(how) == "Clear") {
      Ref::steal(PyObject_CallMethod(m.get(), "Clear", nullptr));
    } else {
      m = nullptr;
    }
    PyGC_Collect();
    // Only the test's own reference is left: the items holding the value went.
    EXPECT_EQ(Py_REFCNT(marker.get()), refs - 1);
  }
}

// --- The built module, as the other modules import its classes ----------------------------

TEST_F(RecencyMap, TheModuleClassesImportWithTheirTables) {
  kit::ImportedClass<MapObject, recencymap::MapVTable> map_cls;
  kit::ImportedClass<recencymap::IterObject, recencymap::IterVTable> iter_cls;
  ASSERT_TRUE(map_cls.Import(recencymap::kModuleName, "CRecencyMap")) << TakeError();
  ASSERT_TRUE(iter_cls.Import(recencymap::kModuleName, "_CRecencyMapIter")) << TakeError();
  Ref item_cls = Ref::steal(
      reinterpret_cast<PyObject*>(kit::ImportClass(recencymap::kModuleName, "_CRecencyMapItem", sizeof(ItemObject))));
  ASSERT_TRUE(item_cls) << TakeError();
  Ref m = Ref::steal(PyObject_CallFunction(reinterpret_cast<PyObject*>(map_cls.type), "i", 2));
  ASSERT_TRUE(m) << TakeError();
  // The importer and the object must share one table, or calls through the imported one could miss
  // what the object itself uses.
  EXPECT_EQ(M(m)->vtab, map_cls.vtable);
  Run(M(m), "Sa Sb Sc Gb");
  EXPECT_EQ(CheckedKeys(M(m)), (Keys{"b", "c"}));
  EXPECT_EQ(Py_TYPE(M(m)->fFirst), reinterpret_cast<PyTypeObject*>(item_cls.get()));
  // The import left these two type references with the caller; the item class sits in a Ref and
  // releases itself.
  Py_DECREF(map_cls.type);
  Py_DECREF(iter_cls.type);
}

// An importer's binder: the three classes, then the typed calls.
TEST_F(RecencyMap, TheBinderImportsTheClassesAndCallsThroughTheTables) {
  recencymap::Imports imports;
  ASSERT_TRUE(imports.Import(kit::Binder::ForEmbedding())) << TakeError();
  Ref m = Ref::steal(reinterpret_cast<PyObject*>(imports.NewMap(2)));
  ASSERT_TRUE(m) << TakeError();
  EXPECT_EQ(Py_TYPE(m.get()), imports.map.type);
  using I = recencymap::Imports;
  // With a limit of 2 this leaves c b. Setting "back" at the back then drops b first, giving c
  // back.
  for (const char* k : {"a", "b", "c"}) Ref::steal(I::Set(M(m), Key(k).get(), Key(k).get()));
  Ref back = Key("back");
  Ref r = Ref::steal(I::Set(M(m), back.get(), Py_None, false));
  EXPECT_EQ(CheckedKeys(M(m)), (Keys{"c", "back"}));
  EXPECT_EQ(Py_TYPE(M(m)->fFirst), imports.item);
  // The get moves its key to the front by default, which is why c is the one popped next.
  Ref got = Ref::steal(I::Get(M(m), back.get()));
  EXPECT_EQ(Text(got.get()), "None");
  EXPECT_EQ(CheckedKeys(M(m)), (Keys{"back", "c"}));
  Ref last = Ref::steal(I::PopLastItem(M(m)));
  EXPECT_EQ(Text(last.get()), "('c', 'c')");
  EXPECT_EQ(I::Length(M(m)), 1);
  Ref dflt = Key("-");
  Ref popped = Ref::steal(I::Pop(M(m), back.get(), dflt.get()));
  // This None is the stored value; the default would have shown as "-".
  EXPECT_EQ(Text(popped.get()), "None");
  Ref it = Ref::steal(PyObject_GetIter(m.get()));
  // Checked before the cast below, which relies on the object being an iterator of this class.
  ASSERT_EQ(Py_TYPE(it.get()), imports.iter.type);
  EXPECT_FALSE(I::Next(reinterpret_cast<recencymap::IterObject*>(it.get())));
  EXPECT_EQ(TakeError(), "StopIteration");
  Py_DECREF(imports.map.type);
  Py_DECREF(imports.item);
  Py_DECREF(imports.iter.type);
}

}  // namespace
