// A source's imports of one module or another under one name are dropped
// where a stub merged into the record binds the name; any other entry stays
// as it is.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "duderuro/deducer/stubpicks_core.h"

namespace {

using deducer::stubpicks::KeepStubChoiceOfModule;

// The entry after the drop; the entry itself when nothing is dropped.
std::string After(std::string_view compound) {
  std::string out = "unchanged";
  return KeepStubChoiceOfModule(compound, out) ? out : std::string(compound);
}

struct Case {
  std::string_view compound;
  std::string_view kept;
  const char* why;
};

constexpr std::string_view kOsPath =
    ":Apath :L29;:Apath :L49;:pntpath :L49;:pposixpath :L29;:n29;:g63;"
    ":u///lib/stubs/os/__init__.pyi :s :n17;:u///lib/stubs/os/__init__.pyi :s _path :L17";

TEST(StubPicks, TheStubsBindingWinsWhereTheSourceChoosesBetweenModules) {
  const Case cases[] = {
      {kOsPath, ":n29;:g63;:u///lib/stubs/os/__init__.pyi :s :n17;:u///lib/stubs/os/__init__.pyi :s _path :L17",
       "os.path"},
      {":pa.b :L1;:pc :L2;:u///s/m.pyi :s :I(sys.platform=='win32') :pc :L4",
       ":u///s/m.pyi :s :I(sys.platform=='win32') :pc :L4", "dotted names, a conditional stub import"},
      {":pa;:pb;:u///s/m.pyi :s :cX|0|()", ":u///s/m.pyi :s :cX|0|()", "a class in the stub, no lines"},
  };
  for (const Case& c : cases) EXPECT_EQ(After(c.compound), c.kept) << c.why;
}

TEST(StubPicks, OtherEntriesStay) {
  const std::string_view unchanged[] = {
      ":Apath :L29;:Apath :L49;:pntpath :L49;:pposixpath :L29;:n29",             // no stub
      ":Apath :L29;:pposixpath :L29;:u///s/os/__init__.pyi :s _path :L17",       // one module
      ":pposixpath :L29;:pposixpath :L49;:u///s/os/__init__.pyi :s _path :L17",  // the same module twice
      ":pa;:pb;:u///other/m.py :s _path :L17",                                   // a source merged in, no stub
      ":pa;:pb;:u///s/m.pyi :s :g4",                                             // the stub only reads the name
      ":pa;:u///s/m.pyi :s :pb;:u///s/m.pyi :s :n3",                             // the second module is the stub's
      ":fa x;:fb x;:u///s/m.pyi :s x :L1",                                       // from-imports are no choice of module
      "",
  };
  for (std::string_view c : unchanged) EXPECT_EQ(After(c), c) << c;
}

}  // namespace
