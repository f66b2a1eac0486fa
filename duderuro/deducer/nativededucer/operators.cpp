// Operator expressions: a chain folded from the left through the method
// each operator calls on the values so far (an arithmetic or bitwise one
// through the right operand's reflected method when the left's refuses the
// right operand), an "and" or "or" chain as its operands, the membership
// and identity tests and `not` as bool, a unary operator through its
// method, and a "|" chain with a class among its members as one typing
// Union class.
#include <string>
#include <utility>

#include "duderuro/deducer/nativededucer/recordcasts.h"

namespace deducer::engine {

using kit::Ref;
using namespace casts;

namespace {

const treeprobe::OperatorExpressionVTable* OpTable(PyObject* node) {
  return reinterpret_cast<const treeprobe::OperatorExpressionVTable*>(AsNode(node)->vtab);
}

// The operator after term i: a str or None.
PyObject* OperatorAfter(PyObject* node, Py_ssize_t i) {
  Ref op = Ref::steal(OpTable(node)->GetOperatorStr(AsNode(node), i));
  if (!op) return nullptr;
  if (op.get() != Py_None && !kit::ExpectType(op.get(), &PyUnicode_Type, "str")) return nullptr;
  return op.release();
}

bool Is(PyObject* text, const char* what) {
  return PyUnicode_Check(text) && PyUnicode_CompareWithASCIIString(text, what) == 0;
}

// A new set of the bool instance and the literal support's bool instances.
PyObject* BoolSet(Self* self, PyObject* ctx) {
  auto* memo = LocCache(self, "GetBuiltinTypeInstanceSingleResolved");
  if (!memo) return nullptr;
  Ref name = Ref::steal(PyUnicode_FromString("bool"));
  Ref single =
      name ? Ref::steal(sitememo::VTableOf(memo)->GetBuiltinTypeInstanceSingleResolved(memo, name.get())) : Ref();
  if (!single || !kit::ConvertType(single.get(), gNamefacts.singleResolvedInfo.type)) return nullptr;
  Ref result = Ref::steal(SetOf(Py_NewRef(single.get())));
  if (!result) return nullptr;
  PyObject* scope = reinterpret_cast<Single*>(single.get())->scope;
  if (!kit::ConvertType(scope, gNamefacts.scope.type)) return nullptr;
  if (!FieldOf(self->_fLiteralSupport, gConstfold.literalSupport.type, "CLiteralSupport", "_AddResolvedsForLiteral"))
    return nullptr;
  Ref added = Ref::steal(constfold::Imports::AddResolvedsForLiteral(self->_fLiteralSupport, result.get(), name.get(),
                                                                    Py_None, scope, ctx));
  return added ? result.release() : nullptr;
}

PyObject* ValuesOfNode(Self* self, PyObject* node, PyObject* scope, PyObject* ctx) {
  Ref values = Ref::steal(PySet_New(nullptr));
  if (!values) return nullptr;
  Ref added = Ref::steal(Table(self)->AddResolvedsForNode(self, values.get(), node, scope, ctx));
  return added ? values.release() : nullptr;
}

PyObject* SlotResult(Self* self, PyObject* values, PyObject* method, PyObject* ctx) {
  return CheckedSet(Table(self)->FindResolvedsForSlotResult(self, values, method, Py_None, ctx), true);
}

// The reflected method Python tries on the right operand when the left
// operand's method does not take it.
const char* ReflectedMethod(PyObject* op) {
  static constexpr std::pair<const char*, const char*> kReflected[] = {
      {"+", ".__radd__"},     {"-", ".__rsub__"},       {"*", ".__rmul__"}, {"@", ".__rmatmul__"},
      {"/", ".__rtruediv__"}, {"//", ".__rfloordiv__"}, {"%", ".__rmod__"}, {"**", ".__rpow__"},
      {"&", ".__rand__"},     {"|", ".__ror__"},        {"^", ".__rxor__"}, {"<<", ".__rlshift__"},
      {">>", ".__rrshift__"}};
  for (const auto& [text, method] : kReflected)
    if (Is(op, text)) return method;
  return nullptr;
}

// A new match data of one argument whose values are `argument`, not read
// from any text; None when the argument cannot be set.
PyObject* OneArgumentData(Self* self, PyObject* argument, PyObject* ctx) {
  auto* support = reinterpret_cast<applyreason::CallableSupportObject*>(self->_fCallableSupport);
  Ref text = Ref::steal(PyUnicode_FromString("(_)"));
  Ref data = text ? Ref::steal(AR::Call<&AT::ParseInvokeArgs>(support, text.get(), Py_None, ctx)) : Ref();
  if (!data || !kit::ExpectType(data.get(), gApplyreason.callableMatchData.type, "_CCallableMatchData")) return nullptr;
  auto* match = reinterpret_cast<applyreason::CallableMatchDataObject*>(data.get());
  if (!PyList_Check(match->invoke_arg_list) || PyList_GET_SIZE(match->invoke_arg_list) != 1) Py_RETURN_NONE;
  Ref values = Ref::steal(PySet_New(argument));
  if (!values ||
      PyDict_SetItem(match->resolved_for_invoke_arg, PyList_GET_ITEM(match->invoke_arg_list, 0), values.get()) < 0)
    return nullptr;
  return data.release();
}

// One operand handed to operator methods as their argument: its values and,
// once made, the match data holding them, shared by the refusal test and the
// call so that each overload is matched once.
struct Operand {
  PyObject* values;
  Ref data;
  // Borrowed; null with an error.
  PyObject* Data(Self* self, PyObject* ctx) {
    if (!data) data = Ref::steal(OneArgumentData(self, values, ctx));
    return data.get();
  }
};

// Whether every overload of the methods `methods` definitely refuses one
// argument of the operand's values (1, 0, -1): no overload to judge, or one
// that might take it, is no refusal.
int RefusesArgument(Self* self, PyObject* methods, Operand& argument, PyObject* ctx) {
  if (!FieldOf(self->_fCallableSupport, gApplyreason.callableSupport.type, "CCallableSupport", "FindOverloadGroups"))
    return -1;
  // Values that are no resolved symbols are no definitions to judge.
  bool singles = true;
  if (!kit::ForEach(methods,
                    [&](PyObject* o) { return singles = PyObject_TypeCheck(o, gNamefacts.singleResolvedInfo.type); }) &&
      singles)
    return -1;
  if (!singles) return 0;
  auto* support = reinterpret_cast<applyreason::CallableSupportObject*>(self->_fCallableSupport);
  Ref groups = Ref::steal(AR::Call<&AT::FindOverloadGroups>(support, methods, ctx));
  if (!groups || !kit::ExpectType(groups.get(), &PyList_Type, "list")) return -1;
  if (PyList_GET_SIZE(groups.get()) == 0) return 0;
  PyObject* data = argument.Data(self, ctx);
  if (!data) return -1;
  if (data == Py_None) return 0;
  int refused = 1;
  const bool walked = kit::ForEach(groups.get(), [&](PyObject* group) {
    Ref list = kit::Attr<"overload_list">(group);
    if (!list) return false;
    if (list.get() == Py_None) return true;
    return kit::ForEach(list.get(), [&](PyObject* overload) {
      Ref per = Ref::steal(AR::Call<&AT::GetMatchForInvocation>(support, overload, data, ctx, true));
      if (!per || !kit::ExpectType(per.get(), gApplyreason.perOverloadMatchData.type, "_CPerOverloadMatchData"))
        return false;
      if (reinterpret_cast<applyreason::PerOverloadMatchDataObject*>(per.get())->match_code !=
          applyreason::kDoesNotMatch)
        refused = 0;
      return refused == 1;
    });
  });
  if (!walked && PyErr_Occurred()) return -1;
  return refused;
}

// The overloads of one group a call with the argument of `data` takes, as
// overloads are tried in order: the first that matches and those before it
// that might, else all that might; each specialised by the type variables
// the argument binds. False with an error.
bool TakenOverloads(Self* self, PyObject* list, PyObject* data, PyObject* ctx, PyObject* out) {
  auto* support = reinterpret_cast<applyreason::CallableSupportObject*>(self->_fCallableSupport);
  Ref taken = Ref::steal(PyList_New(0));
  if (!taken) return false;
  bool matched = false;
  const bool walked = kit::ForEach(list, [&](PyObject* overload) {
    if (!kit::ExpectType(overload, gApplyreason.overload, "_COverload")) return false;
    const auto* o = reinterpret_cast<applyreason::OverloadObject*>(overload);
    if (o->min_arg_count > 1 || o->max_arg_count < 1) return true;
    Ref per = Ref::steal(AR::Call<&AT::GetMatchForInvocation>(support, overload, data, ctx, true));
    if (!per || !kit::ExpectType(per.get(), gApplyreason.perOverloadMatchData.type, "_CPerOverloadMatchData"))
      return false;
    auto* record = reinterpret_cast<applyreason::PerOverloadMatchDataObject*>(per.get());
    if (record->match_code == applyreason::kDoesNotMatch) return true;
    Ref special = Ref::steal(AR::Call<&AT::SpecializeOverload>(support, overload, record->typevar_binding_dict, ctx));
    if (!special || PyList_Append(taken.get(), special.get()) < 0) return false;
    matched = record->match_code == applyreason::kMatches;
    return !matched;
  });
  if (!walked && PyErr_Occurred()) return false;
  return kit::ForEach(taken.get(), [&](PyObject* s) { return PySet_Add(out, s) == 0; });
}

// What calling the operator methods `methods` with the operand's values as
// their argument gives: each group's overloads the operand takes, bound by
// it (`list.__add__`'s `list[_S]` binds _S to the operand's item type); the
// empty-argument call, as before, when no overload takes it.
PyObject* CallWithOperand(Self* self, PyObject* methods, Operand& operand, PyObject* ctx) {
  Ref call = Ref::steal(PyUnicode_FromString("()"));
  if (!call) return nullptr;
  auto plain = [&] { return CheckedSet(Table(self)->ResolveCall(self, methods, call.get(), ctx)); };
  if (PySet_GET_SIZE(operand.values) == 0) return plain();
  if (!FieldOf(self->_fCallableSupport, gApplyreason.callableSupport.type, "CCallableSupport", "FindOverloadGroups"))
    return nullptr;
  bool singles = true;
  if (!kit::ForEach(methods,
                    [&](PyObject* o) { return singles = PyObject_TypeCheck(o, gNamefacts.singleResolvedInfo.type); }) &&
      singles)
    return nullptr;
  if (!singles) return plain();
  auto* support = reinterpret_cast<applyreason::CallableSupportObject*>(self->_fCallableSupport);
  Ref groups = Ref::steal(AR::Call<&AT::FindOverloadGroups>(support, methods, ctx));
  if (!groups || !kit::ExpectType(groups.get(), &PyList_Type, "list")) return nullptr;
  PyObject* data = operand.Data(self, ctx);
  if (!data) return nullptr;
  if (data == Py_None) return plain();
  Ref callables = Ref::steal(PySet_New(nullptr));
  if (!callables) return nullptr;
  const bool walked = kit::ForEach(groups.get(), [&](PyObject* group) {
    Ref list = kit::Attr<"overload_list">(group);
    return list && (list.get() == Py_None || TakenOverloads(self, list.get(), data, ctx, callables.get()));
  });
  if (!walked) return nullptr;
  if (PySet_GET_SIZE(callables.get()) == 0) return plain();
  Ref result = Ref::steal(PySet_New(nullptr));
  if (!result) return nullptr;
  const bool called = kit::ForEach(callables.get(), [&](PyObject* c) {
    Ref values = Ref::steal(CheckedSet(Table(self)->ResolveSingleCallable(self, c, call.get(), ctx)));
    return values && AddAll(result.get(), values.get());
  });
  if (!called) return nullptr;
  if (!FieldOf(self->_fLiteralSupport, gConstfold.literalSupport.type, "CLiteralSupport",
               "_ReplaceTypedLiteralSingles"))
    return nullptr;
  Ref replaced = Ref::steal(constfold::Imports::ReplaceTypedLiteralSingles(self->_fLiteralSupport, result.get(), ctx));
  return replaced ? result.release() : nullptr;
}

// What `left op right` gives for an arithmetic or bitwise operator with a
// reflected method: the left operand's method when it may take the right
// operand; else, as the runtime does, the right operand's reflected method
// when that takes the left operand; else the left's answer all the same.
PyObject* BinaryResult(Self* self, PyObject* left, PyObject* method, const char* reflected, PyObject* right_node,
                       PyObject* scope, PyObject* ctx) {
  Ref attrs = Ref::steal(CheckedSet(Table(self)->ResolveGetAttr(self, left, method, ctx)));
  if (!attrs) return nullptr;
  Ref right = Ref::steal(ValuesOfNode(self, right_node, scope, ctx));
  if (!right) return nullptr;
  Operand right_operand{right.get(), Ref()};
  const int refused = PySet_GET_SIZE(right.get()) == 0   ? 0
                      : PySet_GET_SIZE(attrs.get()) == 0 ? 1
                                                         : RefusesArgument(self, attrs.get(), right_operand, ctx);
  if (refused < 0) return nullptr;
  if (refused) {
    Ref name = Ref::steal(PyUnicode_FromString(reflected));
    Ref other = name ? Ref::steal(CheckedSet(Table(self)->ResolveGetAttr(self, right.get(), name.get(), ctx))) : Ref();
    if (!other) return nullptr;
    Operand left_operand{left, Ref()};
    const int also = PySet_GET_SIZE(other.get()) == 0 ? 1 : RefusesArgument(self, other.get(), left_operand, ctx);
    if (also < 0) return nullptr;
    if (!also) {
      Ref result = Ref::steal(CallWithOperand(self, other.get(), left_operand, ctx));
      if (!result) return nullptr;
      if (PySet_GET_SIZE(result.get()) > 0) return result.release();
    }
  }
  if (PySet_GET_SIZE(attrs.get()) == 0) return PySet_New(nullptr);
  return CallWithOperand(self, attrs.get(), right_operand, ctx);
}

// Whether a value is None, the literal or an instance of its class: 1, 0,
// -1 with an error.
int IsNoneValue(PyObject* value) {
  if (!PyObject_TypeCheck(value, gNamefacts.singleResolvedInfo.type)) return 0;
  return namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::ClassNameMatches>(AsSingle(value),
                                                                                          kit::Interned<"None">(), 0);
}

// A chain of "and" or of "or" is one of its operands: the values of all of
// them, the Nones of an "or" operand left out but for the last one's (a None
// there is passed over for the next).
PyObject* AddBooleanChain(Self* self, PyObject* resolved, PyObject* op_node, Py_ssize_t n, bool is_or, PyObject* scope,
                          PyObject* ctx) {
  for (Py_ssize_t i = 0; i < n; ++i) {
    Ref term = Ref::steal(OpTable(op_node)->GetTerm(AsNode(op_node), i));
    if (!term) return nullptr;
    if (term.get() == Py_None) continue;
    Ref values = Ref::steal(ValuesOfNode(self, term.get(), scope, ctx));
    if (!values) return nullptr;
    const bool last = i == n - 1;
    const bool added = kit::ForEach(values.get(), [&](PyObject* value) {
      const int none = is_or && !last ? IsNoneValue(value) : 0;
      return none > 0 || (none == 0 && PySet_Add(resolved, value) == 0);
    });
    if (!added) return nullptr;
  }
  Py_RETURN_NONE;
}

}  // namespace

PyObject* AddResolvedsForOperatorExpressionNode(Self* self, PyObject* resolved, PyObject* op_node, PyObject* scope,
                                                PyObject* ctx) {
  if (!kit::ExpectType(op_node, gTree.common.operatorExpression.type, false, kit::Match::Subclass)) return nullptr;
  const Py_ssize_t n = OpTable(op_node)->GetTermCount(AsNode(op_node));
  if (n < 0) return nullptr;
  if (n == 0) Py_RETURN_NONE;
  if (n == 1) {
    Ref op = Ref::steal(OperatorAfter(op_node, 0));
    Ref term = op ? Ref::steal(OpTable(op_node)->GetTerm(AsNode(op_node), 0)) : Ref();
    if (!term) return nullptr;
    if (term.get() == Py_None) Py_RETURN_NONE;
    Ref values =
        Ref::steal(CheckedSet(Table(self)->FindResolvedForUnaryOperator(self, op.get(), term.get(), scope, ctx), true));
    if (!values || (values.get() != Py_None && !AddAll(resolved, values.get()))) return nullptr;
    Py_RETURN_NONE;
  }
  Ref first = Ref::steal(OperatorAfter(op_node, 0));
  if (!first) return nullptr;
  if (Is(first.get(), "|")) {
    Ref as_union =
        Ref::steal(CheckedSet(Table(self)->FindResolvedForOrTypingUnionExpr(self, op_node, scope, ctx), true));
    if (!as_union) return nullptr;
    if (as_union.get() != Py_None) {
      if (!AddAll(resolved, as_union.get())) return nullptr;
      Py_RETURN_NONE;
    }
  }
  if (Is(first.get(), "and") || Is(first.get(), "or"))
    return AddBooleanChain(self, resolved, op_node, n, Is(first.get(), "or"), scope, ctx);
  Ref running;
  for (Py_ssize_t i = 0; i < n; ++i) {
    Ref term = Ref::steal(OpTable(op_node)->GetTerm(AsNode(op_node), i));
    if (!term) return nullptr;
    if (i == 0) {
      running = Ref::steal(ValuesOfNode(self, term.get(), scope, ctx));
      if (!running) return nullptr;
    } else {
      Ref op = Ref::steal(OperatorAfter(op_node, i - 1));
      if (!op) return nullptr;
      PyObject* method = op.get() == Py_None ? nullptr : PyDict_GetItemWithError(gTables.slotForBinaryOpStr, op.get());
      if (!method && PyErr_Occurred()) return nullptr;
      if (method) {
        const char* reflected = ReflectedMethod(op.get());
        running = Ref::steal(reflected ? BinaryResult(self, running.get(), method, reflected, term.get(), scope, ctx)
                                       : SlotResult(self, running.get(), method, ctx));
        if (!running) return nullptr;
      } else if (op.get() != Py_None &&
                 (Is(op.get(), "in") || Is(op.get(), "not in") || Is(op.get(), "is") || Is(op.get(), "is not"))) {
        running = Ref::steal(BoolSet(self, ctx));
        if (!running) return nullptr;
      } else {
        running = Ref::borrow(Py_None);
      }
    }
    if (running.get() == Py_None || PySet_GET_SIZE(running.get()) == 0) Py_RETURN_NONE;
  }
  if (!AddAll(resolved, running.get())) return nullptr;
  Py_RETURN_NONE;
}

PyObject* FindResolvedForUnaryOperator(Self* self, PyObject* op_str, PyObject* term_node, PyObject* scope,
                                       PyObject* ctx) {
  if (op_str != Py_None && !kit::ExpectType(op_str, &PyUnicode_Type, "str")) return nullptr;
  PyObject* method = op_str == Py_None ? nullptr : PyDict_GetItemWithError(gTables.slotForUnaryOpStr, op_str);
  if (!method && PyErr_Occurred()) return nullptr;
  if (method) {
    Ref operand = Ref::steal(ValuesOfNode(self, term_node, scope, ctx));
    return operand ? CheckedSet(Table(self)->FindResolvedsForSlotResult(self, operand.get(), method, Py_None, ctx))
                   : nullptr;
  }
  if (op_str != Py_None && Is(op_str, "not")) return BoolSet(self, ctx);
  if (!kit::Check(false)) return nullptr;
  return PySet_New(nullptr);
}

PyObject* FindResolvedsForSlotResult(Self* self, PyObject* exp_resolved, PyObject* slot_str, PyObject*, PyObject* ctx) {
  Ref attrs = Ref::steal(CheckedSet(Table(self)->ResolveGetAttr(self, exp_resolved, slot_str, ctx)));
  if (!attrs) return nullptr;
  if (PySet_GET_SIZE(attrs.get()) == 0) return PySet_New(nullptr);
  Ref call = Ref::steal(PyUnicode_FromString("()"));
  return call ? CheckedSet(Table(self)->ResolveCall(self, attrs.get(), call.get(), ctx)) : nullptr;
}

PyObject* FindResolvedsForSlotResultFace(Self* self, PyObject* exp_resolved, PyObject* slot_str, PyObject* third,
                                         kit::Opt<PyObject*> fourth) {
  // (exp_resolved, slot_str, ctx) or (exp_resolved, slot_str, arg_value_node, ctx).
  const bool short_form = !fourth.given && (third == Py_None || IsContext(third));
  PyObject* ctx = short_form ? third : fourth.or_(Py_None);
  PyObject* arg = short_form ? Py_None : third;
  if (!kit::ExpectType(exp_resolved, &PySet_Type, false, kit::Match::Subclass) ||
      !kit::ExpectType(slot_str, &PyUnicode_Type, false))
    return nullptr;
  return Table(self)->FindResolvedsForSlotResult(self, exp_resolved, slot_str, arg, ctx);
}

PyObject* FindResolvedForOrTypingUnionExpr(Self* self, PyObject* op_node, PyObject* scope, PyObject* ctx) {
  if (!kit::ExpectType(op_node, gTree.common.operatorExpression.type, false, kit::Match::Subclass)) return nullptr;
  const Py_ssize_t n = OpTable(op_node)->GetTermCount(AsNode(op_node));
  if (n < 0) return nullptr;
  if (n < 2) Py_RETURN_NONE;
  if (!FieldOf(self->_fLiteralSupport, gConstfold.literalSupport.type, "CLiteralSupport", "TextForNodeWithoutNested"))
    return nullptr;
  if (!kit::ConvertType(scope, gNamefacts.scope.type)) return nullptr;
  std::string members;
  bool class_seen = false;
  for (Py_ssize_t i = 0; i < n; ++i) {
    Ref op = Ref::steal(OperatorAfter(op_node, i));
    if (!op) return nullptr;
    if (op.get() != Py_None && !Is(op.get(), "|")) Py_RETURN_NONE;
    Ref term = Ref::steal(OpTable(op_node)->GetTerm(AsNode(op_node), i));
    if (!term) return nullptr;
    Ref text = Ref::steal(constfold::Imports::TextForNodeWithoutNested(self->_fLiteralSupport, term.get(), true));
    // A subscripted member (`str | Sequence[str]`) and None are no dotted
    // names: they are listed as they stand.
    if (text && text.get() == Py_None) {
      PyObject* leaf = AsNode(term.get())->fText;
      if (leaf && PyUnicode_Check(leaf) && PyUnicode_CompareWithASCIIString(leaf, "None") == 0)
        text = Ref::borrow(leaf);
      else if (PyObject_TypeCheck(term.get(), gTree.atomExpr.type))
        text = Ref::steal(TextWithArguments(term.get()));
    }
    if (!text) return nullptr;
    if (text.get() == Py_None) continue;
    if (!kit::ExpectType(text.get(), &PyUnicode_Type, "str")) return nullptr;
    if (!class_seen) {
      Ref t = Ref::steal(gNamefacts.ExprIn(reinterpret_cast<namefacts::ScopeObject*>(scope), text.get()));
      Ref values = t ? Ref::steal(CheckedSet(ResolveTerm(self, t.get(), ctx))) : Ref();
      if (!values) return nullptr;
      const bool walked = kit::ForEach(values.get(), [&](PyObject* o) {
        if (!kit::ConvertType(o, gNamefacts.singleResolvedInfo.type)) return false;
        if (reinterpret_cast<Single*>(o)->kind == *NF().kClassKind) class_seen = true;
        return true;
      });
      if (!walked) return nullptr;
    }
    if (!members.empty()) members += ',';
    members += Utf8(text.get());
  }
  if (!class_seen) Py_RETURN_NONE;
  Ref subscripts = Ref::steal(PyUnicode_FromFormat("[%s]", members.c_str()));
  Ref typing = subscripts ? Ref::steal(TypingLoc(self)) : Ref();
  Ref module_scope =
      typing ? Ref::steal(reinterpret_cast<PyObject*>(NF().Scope(typing.get(), *NF().kModuleScopeName, nullptr)))
             : Ref();
  if (!module_scope) return nullptr;
  if (!FieldOf(self->_fTypingSupportImpl, gHintreason.typingGenericSupport.type, "CTypingGenericSupport",
               "_PrefixSubscripts"))
    return nullptr;
  const hintreason::PrefixSubscriptsOptions not_literal{2, {Py_None, false}};
  Ref moved = Ref::steal(hintreason::Imports::Call<&hintreason::TypingGenericSupportVTable::PrefixSubscripts>(
      self->_fTypingSupportImpl, subscripts.get(), module_scope.get(), ctx, &not_literal));
  if (!moved || !kit::ExpectType(moved.get(), &PyUnicode_Type, "str")) return nullptr;
  Ref name = Ref::steal(PyUnicode_FromFormat("Union%U", moved.get()));
  const namefacts::ObjectOption cls{1, {name.get()}};
  return name ? SetOf(NF().CreateSingleResolvedForClass(typing.get(), &cls)) : nullptr;
}

}  // namespace deducer::engine
