// The class records (CNodeClassInfo), the node factory (CNodeFactory) with
// its free lists, and the hand-back of trees that the module publishes as
// __FinishedWithNode.
#include <array>
#include <cstdint>
#include <utility>

#include "duderuro/treeprobe/internal.h"
#include "duderuro/treeprobe/nodereaders.h"

namespace treeprobe {
namespace {

// --- CNodeClassInfo -------------------------------------------------------------------------

using ClassInfoFields =
    kit::Fields<ClassInfoObject, kit::Field<"fCls", &ClassInfoObject::fCls, kit::kHidden | kit::kVisited>,
                kit::Field<"fNodeType", &ClassInfoObject::fNodeType, kit::kHidden>,
                kit::Field<"fName", &ClassInfoObject::fName, kit::kHidden>,
                kit::Field<"fFirstFree", &ClassInfoObject::fFirstFree, kit::kHidden | kit::kVisited>>;
using ClassInfoClass = kit::Class<ClassInfoObject, ClassInfoFields>;

// Stores a record's three values; `name` must be a str or None.
bool SetClassInfo(ClassInfoObject* self, PyObject* cls, std::int32_t nodetype, PyObject* name) {
  // The check comes before the first assignment, so a wrong name leaves the record as it was.
  if (!kit::ExpectType(name, &PyUnicode_Type)) return false;
  kit::Assign(self->fCls, Py_NewRef(cls));
  self->fNodeType = nodetype;
  kit::Assign(self->fName, Py_NewRef(name));
  // Initialising a record again also drops whatever free nodes it had.
  kit::Assign(self->fFirstFree, kit::NewNone());
  return true;
}

int ClassInfoInit(ClassInfoObject* self, PyObject* cls, std::int32_t nodetype, PyObject* name) {
  return SetClassInfo(self, cls, nodetype, name) ? 0 : -1;
}

// A new record of `cls`, `nodetype` and `name`.
PyObject* NewClassInfo(PyObject* cls, std::int32_t nodetype, PyObject* name) {
  // Fills the fresh object through SetClassInfo directly, so no argument tuple is built and no
  // __init__ runs.
  Ref record = Ref::steal(gClassInfoType->tp_new(gClassInfoType, nullptr, nullptr));
  if (!record || !SetClassInfo(AsClassInfo(record.get()), cls, nodetype, name)) return nullptr;
  return record.release();
}

// --- CNodeFactory ----------------------------------------------------------------------------

using Self = NodeFactoryObject;
using FactoryFields =
    kit::Fields<Self, kit::Field<"_fClassInfoList", &Self::_fClassInfoList, kit::kHidden | kit::kVisited>,
                kit::Field<"_fKeywordClassInfo", &Self::_fKeywordClassInfo, kit::kHidden | kit::kVisited>,
                kit::Field<"_fKeywords", &Self::_fKeywords, kit::kHidden | kit::kVisited>,
                kit::Field<"_fOperatorStrToNumber", &Self::_fOperatorStrToNumber, kit::kReadOnly | kit::kVisited>,
                kit::Field<"_fMaxDepth", &Self::_fMaxDepth, kit::kReadOnly>>;
using FactoryClass = kit::Class<Self, FactoryFields>;

// mapping[key] as a new reference, None when the key is absent.
PyObject* ValueOrNone(PyObject* mapping, PyObject* key) {
  // Only a KeyError turns into None; other exceptions from the mapping go on to the caller.
  PyObject* v = PyObject_GetItem(mapping, key);
  if (v || !PyErr_ExceptionMatches(PyExc_KeyError)) return v;
  PyErr_Clear();
  return kit::NewNone();
}

// Makes one record for each entry of cls_for_nodetype, in order, so that a record's place in
// _fClassInfoList is its type number; RecordAt relies on that. The fields are set before the
// grammar is read, and the loop then fills the list the factory already holds.
int FactoryInit(Self* self, PyObject* gram, PyObject* cls_for_nodetype, PyObject* keywords, PyObject* tok_number2name,
                PyObject* op_text2number) {
  Ref records = Ref::steal(PyList_New(0));
  Ref no_keywords = Ref::steal(PyDict_New());
  // A new dict is built from op_text2number, so later changes to the caller's mapping do not reach
  // the factory.
  Ref operators = Ref::steal(PyObject_CallOneArg(AsObject(&PyDict_Type), op_text2number));
  if (!records || !no_keywords || !operators) return -1;
  kit::Assign(self->_fClassInfoList, records.newref());
  // Without keywords the record stays None and the dict empty, so no name is ever found to be a
  // keyword.
  kit::Assign(self->_fKeywordClassInfo, kit::NewNone());
  kit::Assign(self->_fKeywords, no_keywords.newref());
  kit::Assign(self->_fOperatorStrToNumber, operators.newref());
  self->_fMaxDepth = kMaxNodeDepth;

  Ref number2symbol = Ref::steal(PyObject_GetAttrString(gram, "number2symbol"));
  Ref classes =
      Ref::steal(number2symbol ? PySequence_Fast(cls_for_nodetype, "cls_for_nodetype must be a sequence") : nullptr);
  if (!classes) return -1;
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(classes.get()); ++i) {
    if (i > INT32_MAX) {
      PyErr_SetString(PyExc_OverflowError, "value too large to convert to int");
      return -1;
    }
    Ref number = Ref::steal(PyLong_FromSsize_t(i));
    Ref name = Ref::steal(number ? ValueOrNone(number2symbol.get(), number.get()) : nullptr);
    // Grammar symbols are looked up first and token names second. A number in neither mapping gets
    // a record whose name is None.
    if (name && name.get() == Py_None) name = Ref::steal(ValueOrNone(tok_number2name, number.get()));
    if (!name) return -1;
    Ref record =
        Ref::steal(NewClassInfo(PySequence_Fast_GET_ITEM(classes.get(), i), static_cast<std::int32_t>(i), name.get()));
    if (!record || PyList_Append(records.get(), record.get()) < 0) return -1;
  }

  const int given = PyObject_IsTrue(keywords);
  if (given < 0) return -1;
  if (given) {
    Ref keyword_name = Ref::steal(PyUnicode_InternFromString("KEYWORD"));
    // The keyword record has number 1, the same as the name record, but is kept outside the list
    // because position 1 there belongs to names.
    Ref record =
        Ref::steal(keyword_name ? NewClassInfo(AsObject(gKeywordLiteralType), 1, keyword_name.get()) : nullptr);
    if (!record) return -1;
    kit::Assign(self->_fKeywordClassInfo, record.release());
    if (!kit::ExpectType(keywords, &PyDict_Type)) return -1;
    // The caller's own dict is kept, not a copy, so keywords added to it later count. That is why
    // KeywordHashes has to watch it.
    kit::Assign(self->_fKeywords, Py_NewRef(keywords));
  }
  return 0;
}

// The record for number `type` (negative from the end): borrowed.
inline ClassInfoObject* RecordAt(Self* self, std::int32_t type) {
  PyObject* list = self->_fClassInfoList;
  if (!kit::ExpectType(list, &PyList_Type, false)) return nullptr;
  // Widened before the size is added. In a list of 300 records, -1 becomes 299, while -301 becomes
  // -1 and raises.
  Py_ssize_t i = type;
  if (i < 0) i += PyList_GET_SIZE(list);
  if (i < 0 || i >= PyList_GET_SIZE(list)) {
    kit::IndexOutOfRange("list");
    return nullptr;
  }
  PyObject* record = PyList_GET_ITEM(list, i);
  if (!kit::ConvertType(record, gClassInfoType, false)) return nullptr;
  return AsClassInfo(record);
}

// The keyword record (borrowed); AttributeError on a factory without keywords.
ClassInfoObject* KeywordRecord(Self* self) {
  if (self->_fKeywordClassInfo == Py_None) {
    kit::NoneHasNo("fFirstFree");
    return nullptr;
  }
  return AsClassInfo(self->_fKeywordClassInfo);
}

// A new node of the record's class, for a record without free nodes.
[[gnu::noinline]] PyObject* NewNodeOfClass(ClassInfoObject* cls_info) {
  // Calling the class can run Python code that drops the record, so it is held for the length of
  // the call.
  Ref hold = Ref::borrow(AsObject(cls_info));
  Ref node = Ref::steal(PyObject_CallOneArg(cls_info->fCls, AsObject(cls_info)));
  // A class given to the factory may return anything when called, so the result is checked before
  // MakeNode writes to its fields.
  if (!node || !NodeHas(node.get(), "fText")) return nullptr;
  return node.release();
}

// The record is read before any release, which may run code that lets it
// go: the caller need not hold it.
[[gnu::always_inline]] inline PyObject* MakeNode(ClassInfoObject* cls_info, PyObject* value, PyObject* context,
                                                 PyObject* children) {
  // All checks come before a node is taken, so a bad value or child list does not cost the free
  // list a node.
  if (!kit::Check(value == Py_None || PyUnicode_Check(value))) return nullptr;
  if (!kit::ExpectType(value, &PyUnicode_Type) || !kit::ExpectType(children, &PyList_Type)) return nullptr;
  PyObject* node;
  // With free nodes A then B, the record's head becomes B and A is returned. A's fNextFree is not
  // cleared here; PushFree overwrites it when A is handed back.
  if (cls_info->fFirstFree != Py_None) {
    // The record's reference to its first free node becomes ours.
    node = std::exchange(cls_info->fFirstFree, Py_NewRef(AsNode(cls_info->fFirstFree)->fNextFree));
  } else if (!(node = NewNodeOfClass(cls_info))) {
    return nullptr;
  }
  Node* n = AsNode(node);
  // Only these three fields are set. Anything else a reused node carries from its earlier life is
  // left as it was.
  kit::Assign(n->fText, Py_NewRef(value));
  kit::Assign(n->fContext, Py_NewRef(context));
  kit::Assign(n->fChildren, Py_NewRef(children));
  return node;
}

// The table's entry for making nodes. The record alone decides the class, so the factory and the
// type number are unused here, but an overriding entry receives them.
PyObject* NewNode(Self*, ClassInfoObject* cls_info, std::int32_t, PyObject* value, PyObject* context,
                  PyObject* children) {
  return MakeNode(cls_info, value, context, children);
}

// The hashes of keyword dicts whose keys are all exact str, a bit per hash
// value modulo 256 and, for a dict of few keys, the keys with their hashes,
// remembered while the dict is unchanged: a dict watcher forgets the dict
// when it changes or goes. An exact str whose bit is clear, or that has the
// hash of no listed key, is no key, since a key equal to it has its hash; a
// listed key itself is one.
class KeywordHashes {
 public:
  enum class Answer { kNo, kYes, kAsk };
  // Whether `text` is a key of `keywords`: surely not, surely, or the dict
  // must be asked.
  Answer Find(PyObject* keywords, PyObject* text) {
    // A str subclass may bring its own hash and equality, so the stored hashes prove nothing about
    // it.
    if (!PyUnicode_CheckExact(text)) return Answer::kAsk;
    const Slot* slot = Of(keywords);
    if (!slot) return Answer::kAsk;
    const Py_hash_t hash = PyObject_Hash(text);
    const auto h = static_cast<std::uint64_t>(hash);
    // Bits 6 and 7 of the hash choose the word and the low six bits the place in it: a hash of 200
    // is word 3, bit 8.
    if (!((slot->bits[(h >> 6) & 3] >> (h & 63)) & 1)) return Answer::kNo;
    if (!slot->listed) return Answer::kAsk;
    bool same_hash = false;
    // Probing stops at the first empty place. At most 64 keys share 128 places, so there is one to
    // stop at.
    for (std::size_t i = h & (kRoom - 1); slot->keys[i].key; i = (i + 1) & (kRoom - 1)) {
      // Only identity proves a match here. An equal text in another object has the same hash,
      // which ends in kAsk and leaves the comparison to the dict.
      if (slot->keys[i].key == text) return Answer::kYes;
      same_hash = same_hash || slot->keys[i].hash == hash;
    }
    return same_hash ? Answer::kAsk : Answer::kNo;
  }

 private:
  // The keys of a dict of at most kMaxListed keys, by hash (open addressing).
  static constexpr std::size_t kMaxListed = 64;
  // Must be a power of two, because the probing wraps with a mask of kRoom - 1, and larger than
  // kMaxListed, so that some places stay empty.
  static constexpr std::size_t kRoom = 2 * kMaxListed;
  struct Key {
    // Borrowed, like the dict pointer in Slot: nothing here keeps either alive. They hold good
    // only because Forget clears the slot on an event for the dict.
    PyObject* key = nullptr;
    Py_hash_t hash = 0;
  };
  struct Slot {
    PyObject* dict = nullptr;
    std::array<std::uint64_t, 4> bits{};
    bool listed = false;
    std::array<Key, kRoom> keys{};
  };

  // The dict's slot, made now when not remembered; null when it has a key
  // of another kind or cannot be watched.
  const Slot* Of(PyObject* dict) {
    // Dicts are told apart by identity. An unused slot has a null dict, which matches no real one.
    for (const Slot& slot : slots_) {
      if (slot.dict == dict) return &slot;
    }
    return Make(dict);
  }

  // Reads the whole dict once to fill a slot. A null result is not remembered, so a dict refused
  // here is tried again on the next Find, which meanwhile answers kAsk.
  [[gnu::noinline]] const Slot* Make(PyObject* dict) {
    if (!watcher_.Ready() || !PyDict_CheckExact(dict)) return nullptr;
    Slot made;
    made.dict = dict;
    // A larger dict gets the bits only; Find can then still say no, but a set bit always means
    // asking the dict.
    made.listed = PyDict_GET_SIZE(dict) <= static_cast<Py_ssize_t>(kMaxListed);
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(dict, &pos, &key, &value)) {
      // A key of another type may compare equal to a str by rules of its own, so the hashes could
      // not rule a text out.
      if (!PyUnicode_CheckExact(key)) return nullptr;
      const Py_hash_t hash = PyObject_Hash(key);
      const auto h = static_cast<std::uint64_t>(hash);
      made.bits[(h >> 6) & 3] |= std::uint64_t{1} << (h & 63);
      if (made.listed) {
        std::size_t i = h & (kRoom - 1);
        while (made.keys[i].key) i = (i + 1) & (kRoom - 1);
        made.keys[i] = {key, hash};
      }
    }
    // Nothing is stored unless the watch succeeds, since an unwatched dict could change and leave
    // stale pointers behind.
    if (!watcher_.Watch(dict)) return nullptr;
    // The slots are reused in turn, so a fifth dict takes the place of the first. A later event
    // for the replaced dict simply matches no slot.
    Slot& slot = slots_[next_++ % slots_.size()];
    slot = made;
    return &slot;
  }

  static int Forget(PyDict_WatchEvent, PyObject* dict, PyObject*, PyObject*);

  kit::DictWatcher watcher_{&Forget};
  std::size_t next_ = 0;
  std::array<Slot, 4> slots_{};
};

KeywordHashes& Keywords() {
  static KeywordHashes* const hashes = new KeywordHashes;  // for the process: its watcher stays registered
  return *hashes;
}

// Python calls a dict watcher before the change is made. Whatever the event, the whole slot is
// dropped, and the next Find builds it anew from the changed dict.
int KeywordHashes::Forget(PyDict_WatchEvent, PyObject* dict, PyObject*, PyObject*) {
  for (Slot& slot : Keywords().slots_) {
    if (slot.dict == dict) slot = {};
  }
  return 0;
}

// The factory is held where code may run that lets it go (a length or a
// key comparison of Python's, a hand-back, another NewNode); the caller need
// not hold it.
PyObject* ConvertSingleNode(Self* self, std::int32_t type, PyObject* value, PyObject* context, PyObject* children) {
  // Filled only on the paths that may run other code, so a plain token costs no extra reference
  // count.
  Ref keep;
  if (kit::gAssertions && children != Py_None) {
    Py_ssize_t n;
    if (PyList_CheckExact(children)) {
      n = PyList_GET_SIZE(children);
    } else {
      keep = Ref::borrow(AsObject(self));
      n = PyObject_Length(children);
    }
    if (n < 0) return nullptr;
    // With assertions on, a node has either no child list or at least two children; a list of one
    // fails here.
    if (!kit::Check(n >= 2)) return nullptr;
  }
  ClassInfoObject* record = nullptr;
  int keyword = 0;
  // Names and keywords both arrive as type 1, and the text decides. If "if" is a key of _fKeywords
  // it gets the keyword record, while "foo" gets the record at position 1.
  if (type == 1 && PyDict_Check(self->_fKeywords)) {
    const KeywordHashes::Answer found = Keywords().Find(self->_fKeywords, value);
    if (found == KeywordHashes::Answer::kYes) {
      keyword = 1;
    } else if (found == KeywordHashes::Answer::kAsk) {
      if (!keep) keep = Ref::borrow(AsObject(self));
      keyword = PyDict_Contains(self->_fKeywords, value);
      if (keyword < 0) return nullptr;
    }
  }
  // Types 55 and 56 take the keyword record whatever their text, so they raise AttributeError on a
  // factory made without keywords.
  if (keyword || type == 55 || type == 56) {
    record = KeywordRecord(self);
  } else {
    record = RecordAt(self, type);
  }
  if (!record) return nullptr;
  // A textless node of two children, the second of type 4, is not made at all: the first child
  // stands in for it and the second goes back to its free list.
  if (value == Py_None && PyList_Check(children) && PyList_GET_SIZE(children) == 2) {
    PyObject* second = PyList_GET_ITEM(children, 1);
    if (IsNodeObject(second) && AsNode(second)->fClsInfo != Py_None &&
        AsClassInfo(AsNode(second)->fClsInfo)->fNodeType == 4) {
      if (!keep) keep = Ref::borrow(AsObject(self));
      // Both children are only borrowed from the list, and the hand-back may run code that changes
      // it, so each gets a reference first.
      Ref first = Ref::borrow(PyList_GET_ITEM(children, 0));
      Ref hold = Ref::borrow(second);
      Ref done = Ref::steal(self->vtab->DiscardNodes(self, second));
      if (!done) return nullptr;
      return first.release();
    }
  }
  // The factory's own NewNode made here, without the table's call.
  if (self->vtab->NewNode == NewNode) return MakeNode(record, value, context, children);
  // Another NewNode may run any code, so the factory and the record must outlast the call.
  if (!keep) keep = Ref::borrow(AsObject(self));
  Ref hold = Ref::borrow(AsObject(record));
  return self->vtab->NewNode(self, record, type, value, context, children);
}

// Goes straight to the keyword record, without looking the text up in _fKeywords. The type passed
// on is 1, as for a name.
PyObject* NewKeywordNode(Self* self, PyObject* value, PyObject* context) {
  ClassInfoObject* record = KeywordRecord(self);
  if (!record) return nullptr;
  Ref hold = Ref::borrow(AsObject(record));
  return self->vtab->NewNode(self, record, 1, value, context, Py_None);
}

// The counterpart of NewKeywordNode: a text that is a keyword still gets the name record, because
// the lookup in ConvertSingleNode is passed by.
PyObject* NewNameNode(Self* self, PyObject* value, PyObject* context) {
  ClassInfoObject* record = RecordAt(self, 1);
  if (!record) return nullptr;
  Ref hold = Ref::borrow(AsObject(record));
  return self->vtab->NewNode(self, record, 1, value, context, Py_None);
}

// Finds the type number by the operator's text. An unknown text, or an entry that is no int, gives
// None; a failed lookup, such as an unhashable text, raises.
PyObject* CreateOperatorNode(Self* self, PyObject* text, PyObject* context) {
  if (!kit::ExpectType(self->_fOperatorStrToNumber, &PyDict_Type, false)) return nullptr;
  PyObject* number = PyDict_GetItemWithError(self->_fOperatorStrToNumber, text);
  if (!number) return PyErr_Occurred() ? nullptr : kit::NewNone();
  if (!PyLong_Check(number)) return kit::NewNone();
  int overflow = 0;
  const long long type = PyLong_AsLongLongAndOverflow(number, &overflow);
  // A number beyond 64 bits sets overflow, and one such as 2147483648 fits long long but not
  // int32. Both raise the same error.
  if (overflow || type < INT32_MIN || type > INT32_MAX) {
    PyErr_SetString(PyExc_OverflowError, "value too large to convert to int");
    return nullptr;
  }
  ClassInfoObject* record = RecordAt(self, static_cast<std::int32_t>(type));
  if (!record) return nullptr;
  Ref hold = Ref::borrow(AsObject(record));
  return self->vtab->NewNode(self, record, static_cast<std::int32_t>(type), text, context, Py_None);
}

// Each node knows its own record, so the factory is not needed. Depth 0 starts the count for the
// whole tree.
PyObject* DiscardNodes(Self*, PyObject* node) { return FinishedWithNodeImpl(AsNode(node), 0); }

// Unpacks a raw node: (type, value, context, children).
bool UnpackRaw(PyObject* raw, PyObject* (&items)[4]) {
  if (raw == Py_None) {
    kit::NotIterable(Py_None);
    return false;
  }
  if (!kit::ExpectType(raw, &PyTuple_Type, false)) return false;
  const Py_ssize_t n = PyTuple_GET_SIZE(raw);
  if (n != 4) return kit::UnpackCountError(n, 4);
  // The items are borrowed from the tuple, so the caller must hold raw while it uses them.
  for (Py_ssize_t i = 0; i < 4; ++i) items[i] = PyTuple_GET_ITEM(raw, i);
  return true;
}

// Converts the children first and then the node itself, so ConvertSingleNode sees finished child
// nodes. Both steps go through the table, which lets an overriding entry take part at each level.
PyObject* RecursiveConvert(Self* self, PyObject* raw, Py_ssize_t depth) {
  // Too deep a tree is reported on stdout and gives None, not an exception.
  if (depth > self->_fMaxDepth) {
    PySys_WriteStdout("Exceeded max depth in RecursiveConvert()\n");
    return kit::NewNone();
  }
  Ref hold = Ref::borrow(raw);
  PyObject* items[4];
  if (!UnpackRaw(raw, items)) return nullptr;
  std::int32_t type = 0;
  if (!kit::Convert<std::int32_t>::FromPy(items[0], type)) return nullptr;
  PyObject* raw_children = items[3];
  if (!kit::ExpectType(raw_children, &PyList_Type)) return nullptr;
  Ref children = Ref::borrow(Py_None);
  if (raw_children != Py_None) {
    children = Ref::steal(PyList_New(0));
    if (!children) return nullptr;
    Ref raw_list = Ref::borrow(raw_children);
    // The size is read again on each pass and each child is held, since a conversion may run code
    // that alters the raw list.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(raw_list.get()); ++i) {
      Ref raw_child = Ref::borrow(PyList_GET_ITEM(raw_list.get(), i));
      if (!kit::ExpectType(raw_child.get(), &PyTuple_Type, false)) return nullptr;
      Ref child = Ref::steal(self->vtab->RecursiveConvert(self, raw_child.get(), depth + 1));
      if (!child) return nullptr;
      // A None child ends the conversion at every level above it, so one branch that is too deep
      // makes the whole result None. The siblings already converted are released, not put on the
      // free lists.
      if (child.get() == Py_None) return child.release();
      if (PyList_Append(children.get(), child.get()) < 0) return nullptr;
    }
  }
  return self->vtab->ConvertSingleNode(self, type, items[1], items[2], children.get());
}

const NodeFactoryVTable kFactoryVTable = {
    .ConvertSingleNode = ConvertSingleNode,
    .NewNode = NewNode,
    .NewKeywordNode = NewKeywordNode,
    .NewNameNode = NewNameNode,
    .CreateOperatorNode = CreateOperatorNode,
    .DiscardNodes = DiscardNodes,
    .RecursiveConvert = RecursiveConvert,
};

}  // namespace

namespace {

// A node onto its record's free list.
[[gnu::always_inline]] inline void PushFree(Node* node) {
  // The free list works as a stack: the node points at the old head and then becomes the head. A
  // node must not be pushed again before MakeNode has taken it, or its fNextFree would be the node
  // itself and the same node would be handed out over and over. A node without a record has no
  // list to go to.
  if (node->fClsInfo == Py_None) return;
  ClassInfoObject* record = AsClassInfo(node->fClsInfo);
  kit::Assign(node->fNextFree, Py_NewRef(record->fFirstFree));
  kit::Assign(record->fFirstFree, Py_NewRef(AsObject(node)));
}

// A token's hand-back, as FinishedWithNodeImpl one level down does it.
void FinishedWithToken(Node* token) {
  Ref hold = Ref::borrow(AsObject(token));
  PushFree(token);
  // Cleared so that a waiting node does not keep its text and context alive.
  kit::Assign(token->fText, kit::NewNone());
  kit::Assign(token->fContext, kit::NewNone());
}

}  // namespace

// Puts the node on its record's free list, hands back its children in the same way, and empties
// its fields. Past the depth limit it prints a message and returns None, which the level above
// takes as success, so the rest of the tree is still handed back.
PyObject* FinishedWithNodeImpl(Node* node, Py_ssize_t depth) {
  if (depth > kMaxFinishedDepth) {
    PySys_WriteStdout("depth too great\n");
    return kit::NewNone();
  }
  if (!NodeHas(AsObject(node), "fClsInfo")) return nullptr;
  Ref hold = Ref::borrow(AsObject(node));
  PushFree(node);
  if (node->fChildren != Py_None) {
    {
      // The inner block ends this reference before the count is tested below. If it lived on,
      // Py_REFCNT would be at least 2 and no list would go back to the parser.
      Ref children = Ref::borrow(node->fChildren);
      const Py_ssize_t n = PyList_GET_SIZE(children.get());
      // Releasing nodes may run code that shrinks the list, so the current size is tested too.
      // Items added meanwhile are not visited.
      for (Py_ssize_t i = 0; i < n && i < PyList_GET_SIZE(children.get()); ++i) {
        PyObject* child = PyList_GET_ITEM(children.get(), i);
        // The shortcut replaces a call at depth + 1, so it is taken only where that call would
        // still be within the limit. At the limit the ordinary call is made and prints its
        // message.
        if (depth < kMaxFinishedDepth && IsNodeObject(child) && AsNode(child)->fChildren == Py_None) {
          FinishedWithToken(AsNode(child));
          continue;
        }
        Ref held = Ref::borrow(child);
        Ref done = Ref::steal(FinishedWithNodeImpl(AsNode(child), depth + 1));
        if (!done) return nullptr;
      }
    }
    // A list no one else holds goes back to the parser, to hold the children
    // of a later node.
    PyObject* list = node->fChildren;
    // The field's reference moves to `list`, and the node shows None before the list is given
    // away.
    node->fChildren = kit::NewNone();
    if (PyList_CheckExact(list) && Py_REFCNT(list) == 1) {
      gFastgrammarApi.ReleaseChildList(list);
    } else {
      Py_DECREF(list);
    }
  }
  kit::Assign(node->fText, kit::NewNone());
  kit::Assign(node->fContext, kit::NewNone());
  return kit::NewNone();
}

// Must have run before a factory is constructed, since NewClassInfo makes its records through
// gClassInfoType.
bool MakeClassInfoClass(PyObject* m) {
  static PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>("The record of one grammar symbol or token number: its node class, "
                                    "number and name, and the head of its free list.")},
      {0, nullptr}};
  if (!ClassInfoClass::Make(m, {.name = "duderuro.treeprobe.CNodeClassInfo",
                                .flags = Py_TPFLAGS_BASETYPE,
                                .init = kit::Def<"__init__", ClassInfoInit, "cls", "nodetype", "name">::Init(),
                                .slots = slots}))
    return false;
  gClassInfoType = ClassInfoClass::type;
  return true;
}

// Gives the class kFactoryVTable, the table through which the factory's own methods call one
// another.
bool MakeNodeFactoryClass(PyObject* m) {
  static PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>("Makes nodes from the grammar parser's results and takes trees back.")},
      {0, nullptr}};
  if (!FactoryClass::Make(m, {.name = "duderuro.treeprobe.CNodeFactory",
                              .flags = Py_TPFLAGS_BASETYPE,
                              .init = kit::Def<"__init__", FactoryInit, "gram", "cls_for_nodetype", "keywords",
                                               "tok_number2name", "op_text2number">::Init(),
                              .vtable = &kFactoryVTable,
                              .slots = slots}))
    return false;
  gNodeFactoryType = FactoryClass::type;
  return true;
}

}  // namespace treeprobe
