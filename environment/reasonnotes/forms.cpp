// Special forms, literal values and the aliases that hint terms name.
#include "environment/reasonnotes/internal.h"

namespace reasonnotes {

using kit::Ref;

namespace {

using Single = namefacts::SingleResolvedInfoObject;

// Gives the items as a tuple with the whitespace around each removed. When SplitSubscripts answers
// something other than a list, the result is an empty tuple, so null here means an error alone.
PyObject* StrippedItems(PyObject* subscripts) {
  Ref items = Ref::steal(gNamefacts.api.SplitSubscripts(subscripts, nullptr));
  Ref out = Ref::steal(PyList_New(0));
  if (!items || !out) return nullptr;
  if (!PyList_Check(items.get())) return PyList_AsTuple(out.get());
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    Ref item = Ref::steal(PyObject_CallMethod(PyList_GET_ITEM(items.get(), i), "strip", nullptr));
    if (!item || PyList_Append(out.get(), item.get()) < 0) return nullptr;
  }
  return PyList_AsTuple(out.get());
}

// The text an assignment gives a name: an expression or a plain equivalent.
PyObject* AssignedText(PyObject* item) {
  const char* b = PyBytes_AS_STRING(item);
  const Py_ssize_t n = PyBytes_GET_SIZE(item);
  // Three cases by the first bytes. An item starting ":O" is a packed expression and
  // UnpackExpression gives its text; an item without a leading colon, such as b"list[int]", is the
  // text itself; an empty item or one of another ":" kind gives None, which the caller skips.
  if (n >= 2 && b[0] == ':' && b[1] == 'O') {
    auto* packed = gNamefacts.PackedOps();
    return namefacts::Imports::Call<&namefacts::PackedOpsVTable::UnpackExpression>(packed, item);
  }
  // Strict decoding makes bytes that are not UTF-8 raise an error instead of giving an altered
  // text.
  if (n > 0 && b[0] != ':') return PyUnicode_DecodeUTF8(b, n, "strict");
  Py_RETURN_NONE;
}

}  // namespace

// Reads the form's name from the scope the record defines: the whole name makes the scope, its
// leaf's plain name makes fSpecialFormName. A record whose defined scope name is not a str gives
// None.
PyObject* SpecialFormDetailsFor(DetailsStoreImplObject*, PyObject* single, PyObject*) {
  auto* s = reinterpret_cast<Single*>(single);
  Ref name = Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetDefinedScopeName>(s));
  if (!name) return nullptr;
  if (!PyUnicode_Check(name.get())) Py_RETURN_NONE;
  Ref scope = Ref::steal(reinterpret_cast<PyObject*>(gNamefacts.api.Scope(s->loc, name.get(), nullptr)));
  Ref form = Ref::steal(LeafPlainName(name.get()));
  Ref out = Ref::steal(NewRecord(gSpecialFormDetailsType));
  if (!scope || !form || !out) return nullptr;
  auto* d = reinterpret_cast<SpecialFormDetailsObject*>(out.get());
  // FillCommon has to run before the test below, because it is what sets fSubscripts from the
  // scope.
  if (!FillCommon(d, scope.get(), single)) return nullptr;
  kit::Assign(d->fSpecialFormName, form.release());
  // Only a subscripted "Literal" gets values. For a bare Literal or another form fLiteralValues
  // stays None as NewRecord left it, and ContainsLiteralValueFromTypeOfValue then answers 0.
  if (PyUnicode_Check(d->fSubscripts) && PyUnicode_CompareWithASCIIString(d->fSpecialFormName, "Literal") == 0) {
    Ref values = Ref::steal(StrippedItems(d->fSubscripts));
    if (!values) return nullptr;
    kit::Assign(d->fLiteralValues, values.release());
  }
  return out.release();
}

// Builds the details of one value in the same shape as a Literal hint's, with the form name
// "Literal", but the scope filled in is that of the value's class. So fSpecialFormName and
// fDefinedScopeName speak of different things here.
PyObject* LiteralValueDetails(DetailsStoreImplObject* store, PyObject* single, PyObject* ctx) {
  auto* s = reinterpret_cast<Single*>(single);
  auto* packed = gNamefacts.PackedOps();
  Ref unpacked =
      Ref::steal(namefacts::Imports::Call<&namefacts::PackedOpsVTable::UnpackTypedLiteral>(packed, s->ibytes, nullptr));
  Ref cls_name = Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetClassNameOfInstance>(s));
  if (!unpacked || !cls_name) return nullptr;
  // The value's text is the second item of the unpacked tuple. A shorter tuple, an item that is no
  // str or a class without a name gives None, not an error.
  if (!PyUnicode_Check(cls_name.get()) || !PyTuple_Check(unpacked.get()) || PyTuple_GET_SIZE(unpacked.get()) < 2 ||
      !PyUnicode_Check(PyTuple_GET_ITEM(unpacked.get(), 1)))
    Py_RETURN_NONE;
  Ref type_details = Ref::steal(ClassDetailsForScope(store, s->loc, cls_name.get(), nullptr, ctx));
  if (!type_details) return nullptr;
  Ref types = Ref::steal(PyList_New(0));
  // A tuple of one text, so that it can be compared item by item with the values of a Literal
  // hint. PyTuple_GET_ITEM only borrows; PyTuple_Pack takes its own reference, which outlives
  // `unpacked`.
  Ref values = Ref::steal(PyTuple_Pack(1, PyTuple_GET_ITEM(unpacked.get(), 1)));
  Ref scope = Ref::steal(reinterpret_cast<PyObject*>(gNamefacts.api.Scope(s->loc, cls_name.get(), nullptr)));
  Ref form = Ref::steal(PyUnicode_FromString("Literal"));
  Ref out = Ref::steal(NewRecord(gSpecialFormDetailsType));
  if (!types || !values || !scope || !form || !out) return nullptr;
  // A class without details leaves fTypeOfDetailsList an empty list, which still differs from the
  // None of a record made by SpecialFormDetailsFor.
  if (type_details.get() != Py_None && PyList_Append(types.get(), type_details.get()) < 0) return nullptr;
  auto* d = reinterpret_cast<SpecialFormDetailsObject*>(out.get());
  if (!FillCommon(d, scope.get(), single)) return nullptr;
  kit::Assign(d->fSpecialFormName, form.release());
  kit::Assign(d->fTypeOfDetailsList, types.release());
  kit::Assign(d->fLiteralValues, values.release());
  return out.release();
}

// Tries the sources from the most to the least explicit: an alias statement among the name's own
// infos, then a single subscripted assignment there, then what the engine resolves the name to,
// and last the class it resolves to. A step that finds nothing falls through to the next; an error
// ends the search.
PyObject* TypeAliasDetailsForName(DetailsStoreImplObject* store, PyObject* term_obj, PyObject* ctx) {
  auto* term = reinterpret_cast<namefacts::FullyScopedNameObject*>(term_obj);
  Ref record = Ref::steal(EngineNestFacts(store, term->loc, term->scope_name, ctx));
  if (!record) return nullptr;
  if (record.get() != Py_None && PyUnicode_Check(term->name)) {
    Ref ibytes =
        Ref::steal(nestfacts::GetInfoBytes(reinterpret_cast<nestfacts::NestFactsObject*>(record.get()), term->name));
    if (!ibytes) return nullptr;
    if (ibytes.get() != Py_None) {
      // One name can have several infos, joined by ";" in one bytes value; each is looked at by
      // itself.
      Ref items = Ref::steal(PyObject_CallMethod(ibytes.get(), "split", "y", ";"));
      if (!items) return nullptr;
      Ref alias_text, alias_item;
      int assigned = 0;
      for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        // An item read without its logical-index suffix (` :L2`).
        Ref bare = Ref::steal(namefacts::Imports::Call<&namefacts::PackedOpsVTable::StripLogicalIndexSuffix>(
            gNamefacts.PackedOps(), PyList_GET_ITEM(items.get(), i)));
        if (!bare) return nullptr;
        PyObject* item = bare.get();
        // An ":E" item is an alias statement and wins at once, whatever assignments were counted
        // before it.
        if (PyBytes_GET_SIZE(item) >= 2 && PyBytes_AS_STRING(item)[0] == ':' && PyBytes_AS_STRING(item)[1] == 'E') {
          Ref single = Ref::steal(SingleIn(item, term->loc, term->scope_name));
          if (!single) return nullptr;
          return TypeAliasDetailsFor(store, single.get(), ctx);
        }
        Ref text = Ref::steal(AssignedText(item));
        if (!text) return nullptr;
        if (text.get() == Py_None) continue;
        // Only the last text and item are kept. That is enough, since they are used just when the
        // count is 1, where the last is also the only one.
        ++assigned;
        alias_text = std::move(text);
        alias_item = std::move(bare);
      }
      // One assignment of a subscripted expression: a generic alias.
      if (assigned == 1 &&
          PyUnicode_FindChar(alias_text.get(), '[', 0, PyUnicode_GET_LENGTH(alias_text.get()), 1) >= 0) {
        // An example: one assignment of "list[T]" comes here, while a lone "int" has no bracket
        // and two assignments give a count of 2, so both go on to the engine. The item without its
        // index suffix is what the record is made from.
        Ref single = Ref::steal(SingleIn(alias_item.get(), term->loc, term->scope_name));
        Ref out = Ref::steal(NewRecord(gTypeAliasDetailsType));
        if (!single || !out) return nullptr;
        auto* a = reinterpret_cast<TypeAliasDetailsObject*>(out.get());
        // The scope filled in is the one the name stands in, since an assignment opens no scope of
        // its own. fTypeParams stays None: an assignment declares no parameters.
        if (!FillCommon(a, term->scope, single.get())) return nullptr;
        kit::Assign(a->fDefinition, alias_text.release());
        return out.release();
      }
    }
  }
  Ref plain = Ref::steal(namefacts::Imports::Call<&namefacts::FullyScopedNameVTable::ReplaceTypeHint>(term, 0));
  if (!plain) return nullptr;
  // A name of an enclosing scope that is a generic alias alone.
  Ref resolved = Ref::steal(EngineResolve(store, plain.get(), ctx));
  if (!resolved) return nullptr;
  if (PyAnySet_Check(resolved.get()) && PySet_GET_SIZE(resolved.get()) == 1) {
    Ref it = Ref::steal(PyObject_GetIter(resolved.get()));
    Ref only = it ? Ref::steal(PyIter_Next(it.get())) : Ref();
    if (!only) return nullptr;
    if (PyObject_TypeCheck(only.get(), gSingleType) &&
        reinterpret_cast<namefacts::SingleResolvedInfoObject*>(only.get())->kind == 'E')
      return TypeAliasDetailsFor(store, only.get(), ctx);
  }
  return DetailsOfResolvedClass(store, plain.get(), ctx);
}

}  // namespace reasonnotes
