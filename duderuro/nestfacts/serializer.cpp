// CNestFactsSerializer: record bytes and scopes-seen bytes.
#include "duderuro/nestfacts/internal.h"

namespace nestfacts {
namespace {

using kit::Ref;
using Self = NestFactsSerializerObject;
using VT = NestFactsSerializerVTable;

VT gVTable{};

constexpr unsigned kRead = kit::kReadOnly | kit::kVisited;
using SerializerFields = kit::Fields<Self,  //
                                     kit::Field<"fWriteBuffer", &Self::fWriteBuffer, kRead>,
                                     kit::Field<"fEncodedReader", &Self::fEncodedReader, kRead>,
                                     kit::Field<"fTokens", &Self::fTokens, kRead>>;
using Serializer = kit::Class<Self, SerializerFields>;

}  // namespace

PyObject* RunningSerializer() {
  Ref mod = Ref::steal(PyImport_ImportModule("singleton"));
  Ref singletons = mod ? Ref::steal(PyObject_CallMethod(mod.get(), "GetSingletons", nullptr)) : Ref();
  Ref mgr = singletons ? Ref::steal(PyObject_GetAttrString(singletons.get(), "fAnalysisMgr")) : Ref();
  Ref cache = mgr ? Ref::steal(PyObject_GetAttrString(mgr.get(), "fInfoCache")) : Ref();
  Ref ser = cache ? Ref::steal(PyObject_GetAttrString(cache.get(), "fInfoSerializer")) : Ref();
  return ser.get();  // held by the info cache
}

bool MakeSerializerClass(PyObject* m) {
  if (!Serializer::Make(m, {.name = "duderuro.nestfacts.CNestFactsSerializer", .vtable = &gVTable})) return false;
  gSerializerType = Serializer::type;
  return true;
}

}  // namespace nestfacts
