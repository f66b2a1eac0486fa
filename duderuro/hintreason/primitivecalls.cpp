// CTypingGenericSupport, typing primitive calls: the constructor hints that
// spell a TypeVar(...) call in the typing module.
#include "duderuro/hintreason/ops.h"
#include "duderuro/hintreason/reads.h"

namespace hintreason {

using kit::Ref;

PyObject* GetTypeVarCanstructorGeneratedHintArgs(Self* self, PyObject* single_r) {
  SingleT* single = AsSingle(single_r, "loc");
  if (!single) return nullptr;
  const int typing = TypingLocTest(self, single->loc);
  if (typing <= 0) return typing < 0 ? nullptr : kit::NewNone();
  if (single->kind != *gNamefacts.api.kTypeHintKind) return kit::NewNone();
  Ref bytes = Ref::steal(single->vtab->GetTypeHintBytes(single));
  if (!bytes) return nullptr;
  if (!PyBytes_Check(bytes.get())) return kit::NewNone();
  const std::string_view hint(PyBytes_AS_STRING(bytes.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get())));
  constexpr std::string_view kHead = "TypeVar|0|(";
  if (!hint.starts_with(kHead) || !hint.ends_with(")") || hint.size() < kHead.size() + 1) return kit::NewNone();
  Ref text = Ref::steal(textkit::gApi.AsStr(bytes.get(), nullptr));
  if (!text) return nullptr;
  if (!kit::ExpectType(text.get(), &PyUnicode_Type, false)) return nullptr;
  const namefacts::SplitOptions inside{3, {static_cast<Py_ssize_t>(kHead.size()), -1, 0}};
  Ref pieces = Ref::steal(gNamefacts.api.NonNestedSplit(text.get(), kit::Interned<",">(), &inside));
  if (!pieces) return nullptr;
  Ref result = Ref::steal(PySequence_List(pieces.get()));
  if (!result) return nullptr;
  const Py_ssize_t n = PyList_GET_SIZE(result.get());
  if (n > 0) {
    PyObject* last = PyList_GET_ITEM(result.get(), n - 1);
    if (PyUnicode_Check(last) && PyUnicode_GET_LENGTH(last) == 0 &&
        PyList_SetSlice(result.get(), n - 1, n, nullptr) < 0)
      return nullptr;
  }
  return result.release();
}

}  // namespace hintreason
