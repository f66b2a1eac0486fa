// The module's kind filter of class, function, method and unbound-method
// infos, made from namefacts' prefixes.
#include "duderuro/applyreason/internal.h"

namespace applyreason {

PyObject* NewClassOrDefInfoOnly() {
  const namefacts::Api& nf = gNamefacts.api;
  return gNamefacts.NewKindFilter({*nf.kClassPrefix, *nf.kFunctionPrefix, *nf.kMethodPrefix, *nf.kUnboundMethodPrefix});
}

}  // namespace applyreason
