/*
 * Converts in both directions so that any byte string survives the trip to wide text and back.
 * Decoding checks one UTF-8 sequence at a time and turns each byte it cannot accept into a lone
 * surrogate; encoding turns those surrogates back into single bytes.
 */
#include "platform/posix/textconv.h"

#include <cstdint>

namespace oslayer {

namespace {

// Length of the valid UTF-8 sequence at text[i], or 0 when it is not valid.
std::size_t SequenceLength(std::string_view text, std::size_t i, char32_t& out) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t len;
  char32_t cp;
  if (lead < 0x80) {
    out = lead;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    cp = lead & 0x07;
  } else {
    return 0;
  }
  if (i + len > text.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char c = byte(i + k);
    if ((c & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: C3 A9 starts with 3, then (3 << 6) | 0x29 gives
    // U+00E9.
    cp = (cp << 6) | (c & 0x3F);
  }
  // A value that fits a shorter form is refused: E0 80 80 decodes to 0, below 0x800. Two-byte
  // forms need no test, as the lead range excludes them.
  const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  out = cp;
  return len;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::wstring WideFromUtf8(std::string_view text) {
  static_assert(sizeof(wchar_t) == 4, "wide strings hold code points here");
  std::wstring out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t len = SequenceLength(text, i, cp);
    if (len == 0) {
      // ASCII bytes always decode, so a byte that lands here is 0x80 or more and maps into
      // U+DC80..U+DCFF: 0xFF becomes U+DCFF. Advancing by one byte lets decoding resume at the
      // next possible lead.
      out += static_cast<wchar_t>(0xDC00 + static_cast<unsigned char>(text[i]));
      ++i;
    } else {
      out += static_cast<wchar_t>(cp);
      i += len;
    }
  }
  return out;
}

std::string Utf8FromWide(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (const wchar_t w : text) {
    const auto cp = static_cast<char32_t>(w);
    if (cp >= 0xDC80 && cp <= 0xDCFF) {
      out += static_cast<char>(cp - 0xDC00);
    } else if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      // Other surrogates and values beyond Unicode have no UTF-8 form, so the replacement
      // character stands in and the original value is lost.
      AppendUtf8(out, 0xFFFD);
    } else {
      AppendUtf8(out, cp);
    }
  }
  return out;
}

}  // namespace oslayer
