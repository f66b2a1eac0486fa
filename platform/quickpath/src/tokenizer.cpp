// CStringTokenizer: walks the tokens of one text, the current token in its
// fields.
#include <string_view>

#include "internal.h"
#include "quickpath/lexer.hpp"

namespace quickpath {
namespace {

using Self = StringTokenizerObject;

// Puts the tokenizer in its end state: no type, and an empty range at the end of the buffer, or at
// 0 without a text. Next then does nothing and GetText gives None until InitWith starts a new
// text.
void SetDone(Self* self) {
  self->fDone = 1;
  self->fType = kNoToken;
  const Py_ssize_t len = self->_fSrcBuffer != Py_None ? PyBytes_GET_SIZE(self->_fSrcBuffer) : 0;
  self->fStartPos = len;
  self->fEndPos = len;
}

// Returns 0 at the end of the text too, so callers have to look at fDone to notice it. Newline
// tokens become current like any other, whereas Tokenize skips them.
int Next(Self* self) {
  if (self->fDone || !self->_fLexer) return 0;
  Token tok;
  if (!self->_fLexer->Next(tok)) {
    SetDone(self);
    return 0;
  }
  self->fType = tok.type;
  // Positions are byte offsets into _fSrcBuffer, even when the text came in as a str.
  self->fStartPos = static_cast<Py_ssize_t>(tok.start);
  self->fEndPos = static_cast<Py_ssize_t>(tok.end);
  self->fNesting = tok.nesting;
  return 0;
}

// Starts on a new text and moves to its first token, so a caller reads the fields before calling
// Next. The new buffer is made before any field changes, so unsuitable input returns -1 with the
// old text still in place.
int InitWith(Self* self, PyObject* text, int split_fstrings) {
  PyObject* buffer = nullptr;
  if (!text || text == Py_None) {
    buffer = Py_NewRef(Py_None);
  } else if (PyUnicode_Check(text)) {
    buffer = PyUnicode_AsUTF8String(text);
    if (!buffer) return -1;
  } else if (PyBytes_Check(text)) {
    buffer = Py_NewRef(text);
  } else {
    kit::UnexpectedType(text, "str or bytes");
    return -1;
  }
  // The lexer only views these bytes, so the object has to hold the buffer for as long as the
  // lexer reads from it.
  kit::Assign(self->_fSrcBuffer, buffer);
  self->fSplitFstrings = split_fstrings ? 1 : 0;
  self->fNesting = 0;
  if (!self->_fLexer) self->_fLexer = new Lexer();
  if (buffer == Py_None) {
    self->_fLexer->Reset(std::string_view(), split_fstrings != 0);
    SetDone(self);
    return 0;
  }
  self->_fLexer->Reset(std::string_view(PyBytes_AS_STRING(buffer), static_cast<std::size_t>(PyBytes_GET_SIZE(buffer))),
                       split_fstrings != 0);
  // Must be cleared before the call, since Next returns at once while fDone is set.
  self->fDone = 0;
  return Next(self);
}

// Cuts the token out of the buffer by its byte range and decodes it anew on each call. On "é = 1"
// the range 3 to 4 gives "=".
PyObject* GetText(Self* self) {
  if (self->fDone || self->_fSrcBuffer == Py_None) return kit::NewNone();
  const std::string_view src(PyBytes_AS_STRING(self->_fSrcBuffer) + self->fStartPos,
                             static_cast<std::size_t>(self->fEndPos - self->fStartPos));
  return DecodeToken(src, self->fType);
}

const StringTokenizerVTable kVTable = {
    .Next = Next,
    .InitWith = InitWith,
    .GetText = GetText,
};

// A new tokenizer stands on no text; the lexer is C++ state the object owns.
using BaseFields =
    kit::Fields<Self,  //
                kit::Field<"fDone", &Self::fDone, kit::kReadOnly>, kit::Field<"fType", &Self::fType, kit::kReadOnly>,
                kit::Field<"fStartPos", &Self::fStartPos, kit::kReadOnly>,
                kit::Field<"fEndPos", &Self::fEndPos, kit::kReadOnly>,
                kit::Field<"fNesting", &Self::fNesting, kit::kReadOnly>,
                kit::Field<"fSplitFstrings", &Self::fSplitFstrings, kit::kReadOnly>,
                kit::Field<"_fSrcBuffer", &Self::_fSrcBuffer, kit::kReadOnly>>;
// Starting out done lets Next and GetText be called before InitWith has run. Release frees the
// lexer that InitWith created on first use, and clearing the pointer keeps a repeated Release from
// deleting it twice.
struct Fields : BaseFields {
  static void Init(Self* self) {
    BaseFields::Init(self);
    self->fDone = 1;
    self->fType = kNoToken;
  }
  static void Release(Self* self) {
    BaseFields::Release(self);
    delete self->_fLexer;
    self->_fLexer = nullptr;
  }
};
using Tokenizer = kit::Class<Self, Fields>;

// --- Python-visible methods ----------------------------------------------------

int Init(Self* self, kit::Opt<PyObject*> text, kit::Opt<bool> split_fstrings) {
  // Goes through the native table, so a Python subclass that overrides InitWith doesn't change
  // what construction does. Without a text the tokenizer starts out done.
  return self->vtab->InitWith(self, text.or_(Py_None), split_fstrings.value ? 1 : 0);
}

void NextMethod(Self* self) { self->vtab->Next(self); }

void InitWithMethod(Self* self, PyObject* text, kit::Opt<bool> split_fstrings) {
  self->vtab->InitWith(self, text, split_fstrings.value ? 1 : 0);
}

PyObject* GetTextMethod(Self* self) { return self->vtab->GetText(self); }

// The fText property gives the same result as GetText().
PyObject* TextGetter(PyObject* self, void*) { return GetTextMethod(Tokenizer::Of(self)); }

PyMethodDef kMethods[] = {
    kit::Def<"Next", NextMethod>::Method("Moves to the next token."),
    kit::Def<"InitWith", InitWithMethod, "text", "split_fstrings">::Method(
        "Starts over on a new text (None drops the text)."),
    kit::Def<"GetText", GetTextMethod>::Method("The current token's text."),
    kit::kEnd,
};

PyGetSetDef kGetSets[] = {
    {"fText", TextGetter, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

bool MakeStringTokenizerClass(PyObject* module) {
  return Tokenizer::Make(module, {.name = "duderuro._quickpath.CStringTokenizer",
                                  .flags = Py_TPFLAGS_BASETYPE,
                                  .methods = kMethods,
                                  .getsets = kGetSets,
                                  .init = kit::Def<"CStringTokenizer", Init, "text", "split_fstrings">::Init(),
                                  .vtable = &kVTable});
}

}  // namespace quickpath
