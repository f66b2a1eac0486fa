// Descriptions of the interpreter structures the tracer reads directly, per
// interpreter version, and the offsets computed from them for a data model
// (pointer size, C long size, platform). The 32-bit Windows model keeps the
// classic values checkable; the native model is what the module uses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tsteptrap {

struct DataModel {
  int ptr;        // sizeof(void*)
  int long_;      // sizeof(long)
  int max_align;  // largest alignment any field gets
  bool windows;   // Windows-only fields present, dlopen-only fields absent
};

inline constexpr DataModel kWin32Model{4, 4, 4, true};
DataModel native_model();

struct Version {
  int major = -1, minor = -1, micro = -1, api = -1;
  bool at_least(int ma, int mi) const { return major > ma || (major == ma && minor >= mi); }
  bool is(int ma, int mi) const { return major == ma && minor == mi; }
};

// One entry of a field table; size -1 is filled in at run time.
struct xpy_field {
  std::string name;
  int size;
  int align;  // 0: the smaller of size and the model's largest alignment
};

// Size of the object head entries in a table.
inline constexpr std::string_view kHead = "<PyObject_HEAD>";
inline constexpr std::string_view kVarHead = "<PyObject_VAR_HEAD>";

class FieldTable {
 public:
  FieldTable() = default;
  FieldTable(DataModel model, int ob_type_offset, std::vector<xpy_field> fields)
      : model_(model), ob_type_(ob_type_offset), fields_(std::move(fields)) {}
  // Offset of a field, or -1; an empty name gives the total size, or -1.
  int offset_of(std::string_view name) const;
  int set_field_size(std::string_view name, int size);
  bool empty() const { return fields_.empty(); }
  const std::vector<xpy_field>& fields() const { return fields_; }

 private:
  int size_of(const xpy_field& f) const;
  DataModel model_{};
  int ob_type_ = -1;
  std::vector<xpy_field> fields_;
};

enum class Struct {
  kHeadTable,
  kFrame,
  kTstate,
  kCframe,
  kInterp,
  kCoreConfig37,
  kMainConfig37,
  kConfig38,
  kModuleDef,
  kIFrame,  // the interpreter's own frame record (3.12)
  kCode,    // the code object up to its instructions (3.12)
};

// The table of one structure for a version; empty when the version has none.
FieldTable make_table(Struct which, const Version& v, const DataModel& m, int ob_type_offset);

struct Offsets {
  int ob_refcnt = -1, ob_type = -1;
  int f_lineno = -1, f_code = -1, f_builtins = -1, f_trace = -1, f_iblock = -1, f_locals = -1, f_globals = -1,
      f_back = -1, f_stacktop = -1, f_state = -1;
  int ts_next = -1, ts_interp = -1, ts_frame = -1, ts_c_tracefunc = -1, ts_c_traceobj = -1, ts_thread_id = -1,
      ts_tracing = -1, ts_use_tracing = -1, ts_what_event = -1,
      ts_cframe = -1;  // cframe (3.11, 3.12) or current_frame (3.13 on)
  int cframe_current_frame = -1;
  int interp_eval_frame = -1;
  // 3.11 on: the frame object's interpreter frame; 3.12: that record's code
  // object and last instruction, and where a code object's instructions start.
  int f_frame = -1;
  int iframe_f_code = -1, iframe_prev_instr = -1, co_code_adaptive = -1;
};

// Computes every offset; messages for missing fields go to report.
Offsets compute_offsets(const Version& v, const DataModel& m, bool trace_refs, std::vector<std::string>* report);

}  // namespace tsteptrap
