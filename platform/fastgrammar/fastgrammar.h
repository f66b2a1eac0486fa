// Public declarations of duderuro.fastgrammar: the layouts and tables of
// virtual operations of NodeConverter and Parser.
//
// Importers bind both classes with their tables through fastgrammar::Imports
// in their bind phase. A C subclass of NodeConverter starts its table with a
// copy of the base's (kit::Inherit) and replaces `convert`; the parser calls
// it through the converter's table for every node it finishes. Layouts here
// are shared with other modules: never change them.
#pragma once

#include <Python.h>

#include "kit/classes.hpp"
#include "kit/module.hpp"
#include "kit/signature.hpp"
#include "kit/table.hpp"
#include "kit/virtual.hpp"

namespace fastgrammar {

inline constexpr const char kModuleName[] = "duderuro.fastgrammar";

struct NodeConverterObject;

// convert(grammar, type, value, context, children): the node standing for a
// shifted token (children None) or a finished composite (value None,
// children a list of the converted children); None drops it. A new
// reference, or null with the error set. NodeConverter's own operation calls
// a Python subclass's `convert`, else raises NotImplementedError.
using ConvertOp = kit::Virtual<PyObject*(NodeConverterObject* self, PyObject* grammar, int type, PyObject* value,
                                         PyObject* context, PyObject* children)>;

struct NodeConverterVTable {
  ConvertOp convert;  // slot 0
};

struct NodeConverterObject {
  static constexpr const char* kTypeName = "NodeConverter";
  PyObject_HEAD const NodeConverterVTable* vtab;
};

struct ParserObject;

// Optional (start) of beginparse: a symbol number; the grammar's start
// symbol when absent.
using BeginParseArgs = kit::Optional<int>;

struct ParserVTable {
  // Starts a new parse, dropping whatever the last one left. None, or null
  // with ValueError for a number that is not a symbol of the grammar.
  PyObject* (*beginparse)(ParserObject* self, const BeginParseArgs* opt);
  // Feeds one token: 1 when it completed the start symbol, 0 when more input
  // is wanted, -2 with the error set. A syntax error raises ParseError(msg,
  // type, value, context) with the token's own values and ends the parse.
  int (*addtoken)(ParserObject* self, int type, PyObject* value, PyObject* context);
  // The finished root: the converter's node (or, without a converter, a raw
  // node tuple (type, value, context, children)); None before the end.
  PyObject* (*getroot)(ParserObject* self);
};

struct ParserObject {
  static constexpr const char* kTypeName = "Parser";
  PyObject_HEAD const ParserVTable* vtab;
  PyObject* fGrammar;       // the grammar object the tables came from
  PyObject* fConverter;     // a NodeConverter, or None for raw tuples
  int fPromoteSingleChild;  // a composite with one child is that child
  void* _fCore;             // the engine and its tables (module-private)
};

// The module's table of functions.
struct Api {
  // Takes the caller's reference to a list that held a finished node's
  // children. One that no one else holds is emptied (its items released,
  // the last first, as the list's own release does) and kept to hold the
  // children of a later composite, while there is room; any other is
  // released.
  void (*ReleaseChildList)(PyObject* list);
  // list[low:high] of a list, as PyList_GetSlice gives it, in a kept list
  // when one has room; null with the error set.
  PyObject* (*ListSlice)(PyObject* list, Py_ssize_t low, Py_ssize_t high);
};
using ApiTable =
    kit::Table<Api, kit::Entry<"ReleaseChildList", &Api::ReleaseChildList>, kit::Entry<"ListSlice", &Api::ListSlice>>;

// The binder of an importer: the two classes (instance sizes compared) with
// their tables, and typed calls of their operations.
struct Imports {
  kit::ImportedClass<NodeConverterObject, NodeConverterVTable> nodeConverter;
  kit::ImportedClass<ParserObject, ParserVTable> parser;

  bool Import(const kit::Binder& b) {
    return b.Class(nodeConverter, kModuleName, NodeConverterObject::kTypeName) &&
           b.Class(parser, kModuleName, ParserObject::kTypeName);
  }

  // On a NodeConverter (or subclass) instance.
  static PyObject* Convert(PyObject* c, PyObject* grammar, int type, PyObject* value, PyObject* context,
                           PyObject* children) {
    auto* self = reinterpret_cast<NodeConverterObject*>(c);
    return self->vtab->convert(self, grammar, type, value, context, children);
  }

  // On a Parser instance.
  static PyObject* BeginParse(PyObject* p, const BeginParseArgs* opt = nullptr) {
    auto* self = reinterpret_cast<ParserObject*>(p);
    return self->vtab->beginparse(self, opt);
  }
  static int AddToken(PyObject* p, int type, PyObject* value, PyObject* context) {
    auto* self = reinterpret_cast<ParserObject*>(p);
    return self->vtab->addtoken(self, type, value, context);
  }
  static PyObject* GetRoot(PyObject* p) {
    auto* self = reinterpret_cast<ParserObject*>(p);
    return self->vtab->getroot(self);
  }
};

}  // namespace fastgrammar
