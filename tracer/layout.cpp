/*
 * Works out where fields sit inside CPython's internal structures from lists of field names and
 * sizes, one list per range of versions. make_table picks the list for a structure and version and
 * wraps it in a FieldTable, which lays the fields out as a C compiler would. compute_offsets
 * drives this: it places the object head first, because the other tables need the offset of
 * ob_type, and then looks up the fields the tracer reads. The order of a list is its meaning, so
 * one missing or misplaced entry can shift every later offset. An empty list stands for a version
 * whose structure is not described.
 */
#include "tracer/layout.h"

#include <algorithm>

namespace tsteptrap {

// The model of the running build. The size of long matters because it is 4 bytes on 64-bit Windows
// and 8 on 64-bit Linux, which moves what follows thread_id or hash_seed. The pointer's alignment
// serves as the upper limit for all fields.
DataModel native_model() {
  return DataModel{static_cast<int>(sizeof(void*)), static_cast<int>(sizeof(long)), static_cast<int>(alignof(void*)),
#ifdef _WIN32
                   true
#else
                   false
#endif
  };
}

// The two head placeholders carry no size of their own; it follows from the offset of ob_type.
// With 8-byte pointers and ob_type at 8, the plain head takes 16 bytes and the variable-size head
// 24. An unknown ob_type gives -1, which makes offset_of fail.
int FieldTable::size_of(const xpy_field& f) const {
  if (f.name == kHead) return ob_type_ < 1 ? -1 : ob_type_ + model_.ptr;
  if (f.name == kVarHead) return ob_type_ < 1 ? -1 : ob_type_ + 2 * model_.ptr;
  return f.size;
}

// Walks the list, rounding each offset up to the field's alignment, until the name matches. An
// empty name asks for the size of the whole record. The result is -1 for an empty table, an
// unknown name, or a field of unknown size at or before the one wanted.
int FieldTable::offset_of(std::string_view name) const {
  if (fields_.empty()) return -1;
  int offset = 0, widest = 1;
  for (size_t i = 0; i < fields_.size(); ++i) {
    const xpy_field& f = fields_[i];
    int size = size_of(f);
    // Checked before the name is compared, so a field without a size cannot be found either, while
    // the fields ahead of it still can.
    if (size < 1) return -1;
    // An alignment of 0 means natural alignment: the field's size, capped by the model. A 32-byte
    // exc_state is thus aligned to 8 on a 64-bit build, not to 32.
    int align = f.align ? std::min(f.align, model_.max_align) : std::min(size, model_.max_align);
    if (f.name == kHead || f.name == kVarHead) align = model_.ptr;
    // Rounds up to a multiple of align: offset 109 with alignment 4 becomes 112.
    if (i > 0) offset = (offset + align - 1) / align * align;
    widest = std::max(widest, align);
    if (!name.empty() && f.name == name) return offset;
    offset += size;
  }
  // A name that was asked for and not met is an error; only the empty name goes on to the total.
  if (!name.empty()) return -1;
  // The total includes the tail padding a compiler gives the record.
  return (offset + widest - 1) / widest * widest;
}

// Fills in a size that the list could not give, such as the embedded config records that start at
// -1. Must run before looking up any field behind them. Returns -1 if the name is not in the
// table.
int FieldTable::set_field_size(std::string_view name, int size) {
  for (auto& f : fields_) {
    if (f.name == name) {
      f.size = size;
      return 0;
    }
  }
  return -1;
}

namespace {

using Fields = std::vector<xpy_field>;

// Field sizes of the model.
struct Sz {
  // int, char and 64-bit fields have the same size in every model; only pointers and long vary.
  int P, L, I = 4, C = 1, Q = 8;
  explicit Sz(const DataModel& m) : P(m.ptr), L(m.long_) {}
};

// The frame object up to 3.10. The version tests go upwards, and each relies on the earlier ones
// having returned, so a new range has to keep that order.
Fields frame_fields(const Version& v, const DataModel& m) {
  Sz s(m);
  std::string head(kVarHead);
  // The alignment is given because the block holds ints: judged by its 240 bytes it would be
  // aligned like a pointer. In 3.10 on a 64-bit build f_state is at 108, so the block starts at
  // 112 and f_localsplus at 352.
  const xpy_field blockstack{"f_blockstack", 20 * 3 * 4, 4};  // PyTryBlock[20]
  if (v.major == 2 || (v.major == 3 && v.minor <= 3)) {
    return {{head, 0, 0},
            {"f_back", s.P, 0},
            {"f_code", s.P, 0},
            {"f_builtins", s.P, 0},
            {"f_globals", s.P, 0},
            {"f_locals", s.P, 0},
            {"f_valuestack", s.P, 0},
            {"f_stacktop", s.P, 0},
            {"f_trace", s.P, 0},
            {"f_exc_type", s.P, 0},
            {"f_exc_value", s.P, 0},
            {"f_exc_traceback", s.P, 0},
            {"f_tstate", s.P, 0},
            {"f_lasti", s.I, 0},
            {"f_lineno", s.I, 0},
            {"f_iblock", s.I, 0},
            blockstack,
            {"f_localsplus", s.P, 0}};
  }
  // f_gen takes the slot of f_tstate, so f_lineno stays at 124 on a 64-bit build. The new
  // f_executing byte at 132 pushes the block stack to 136.
  if (v.major == 3 && v.minor <= 6) {
    return {{head, 0, 0},
            {"f_back", s.P, 0},
            {"f_code", s.P, 0},
            {"f_builtins", s.P, 0},
            {"f_globals", s.P, 0},
            {"f_locals", s.P, 0},
            {"f_valuestack", s.P, 0},
            {"f_stacktop", s.P, 0},
            {"f_trace", s.P, 0},
            {"f_exc_type", s.P, 0},
            {"f_exc_value", s.P, 0},
            {"f_exc_traceback", s.P, 0},
            {"f_gen", s.P, 0},
            {"f_lasti", s.I, 0},
            {"f_lineno", s.I, 0},
            {"f_iblock", s.I, 0},
            {"f_executing", s.C, 0},
            blockstack,
            {"f_localsplus", s.P, 0}};
  }
  // The three f_exc fields are gone and two one-byte flags follow f_trace. On a 64-bit build the
  // flags sit at 88 and 89, f_gen is padded to 96, and f_lineno lands at 108.
  if (v.major == 3 && v.minor <= 9) {
    return {{head, 0, 0},
            {"f_back", s.P, 0},
            {"f_code", s.P, 0},
            {"f_builtins", s.P, 0},
            {"f_globals", s.P, 0},
            {"f_locals", s.P, 0},
            {"f_valuestack", s.P, 0},
            {"f_stacktop", s.P, 0},
            {"f_trace", s.P, 0},
            {"f_trace_lines", s.C, 0},
            {"f_trace_opcodes", s.C, 0},
            {"f_gen", s.P, 0},
            {"f_lasti", s.I, 0},
            {"f_lineno", s.I, 0},
            {"f_iblock", s.I, 0},
            {"f_executing", s.C, 0},
            blockstack,
            {"f_localsplus", s.P, 0}};
  }
  // f_stacktop gives way to the int f_stackdepth, placed after f_trace, and f_state replaces
  // f_executing. On a 64-bit build f_trace moves from 80 to 72 and f_lineno to 100.
  if (v.is(3, 10)) {
    return {{head, 0, 0},
            {"f_back", s.P, 0},
            {"f_code", s.P, 0},
            {"f_builtins", s.P, 0},
            {"f_globals", s.P, 0},
            {"f_locals", s.P, 0},
            {"f_valuestack", s.P, 0},
            {"f_trace", s.P, 0},
            {"f_stackdepth", s.I, 0},
            {"f_trace_lines", s.C, 0},
            {"f_trace_opcodes", s.C, 0},
            {"f_gen", s.P, 0},
            {"f_lasti", s.I, 0},
            {"f_lineno", s.I, 0},
            {"f_iblock", s.I, 0},
            {"f_state", s.C, 0},
            blockstack,
            {"f_localsplus", s.P, 0}};
  }
  return {};  // 3.11 on: frames only through the interpreter's accessors
}

// The thread state for 2.x and 3.0 to 3.14. Blocks that several versions share are defined once
// and joined by cat; a change to a shared block reaches each version that uses it.
Fields tstate_fields(const Version& v, const DataModel& m) {
  Sz s(m);
  // The same four pointers in every version listed here; only what stands before them moves them.
  const Fields trace4{
      {"c_profilefunc", s.P, 0}, {"c_tracefunc", s.P, 0}, {"c_profileobj", s.P, 0}, {"c_traceobj", s.P, 0}};
  const Fields curexc{{"curexc_type", s.P, 0}, {"curexc_value", s.P, 0}, {"curexc_traceback", s.P, 0}};
  // Joins the parts in argument order, which becomes the memory order.
  auto cat = [](std::initializer_list<Fields> parts) {
    Fields out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // There is no prev pointer here or in 3.0 to 3.3, so next is at offset 0. From 3.4 on prev comes
  // first and next moves up by one pointer.
  if (v.major == 2) {
    return cat({{{"next", s.P, 0},
                 {"interp", s.P, 0},
                 {"frame", s.P, 0},
                 {"recursion_depth", s.I, 0},
                 {"tracing", s.I, 0},
                 {"use_tracing", s.I, 0}},
                trace4,
                curexc,
                {{"exc_type", s.P, 0},
                 {"exc_value", s.P, 0},
                 {"exc_traceback", s.P, 0},
                 {"dict", s.P, 0},
                 {"tick_counter", s.I, 0},
                 {"gilstate_counter", s.I, 0},
                 {"async_exc", s.P, 0},
                 {"thread_id", s.L, 0},
                 {"trash_delete_nesting", s.I, 0},
                 {"trash_delete_later", s.P, 0}}});
  }
  if (v.major != 3) return {};
  // Differs from 2.x by the two one-byte recursion flags. They sit at 28 and 29 on a 64-bit build,
  // so tracing is padded to 32.
  if (v.minor <= 3) {
    return cat({{{"next", s.P, 0},
                 {"interp", s.P, 0},
                 {"frame", s.P, 0},
                 {"recursion_depth", s.I, 0},
                 {"overflowed", s.C, 0},
                 {"recursion_critical", s.C, 0},
                 {"tracing", s.I, 0},
                 {"use_tracing", s.I, 0}},
                trace4,
                curexc,
                {{"exc_type", s.P, 0},
                 {"exc_value", s.P, 0},
                 {"exc_traceback", s.P, 0},
                 {"dict", s.P, 0},
                 {"tick_counter", s.I, 0},
                 {"gilstate_counter", s.I, 0},
                 {"async_exc", s.P, 0},
                 {"thread_id", s.L, 0}}});
  }
  if (v.minor <= 6) {
    return cat({{{"prev", s.P, 0},
                 {"next", s.P, 0},
                 {"interp", s.P, 0},
                 {"frame", s.P, 0},
                 {"recursion_depth", s.I, 0},
                 {"overflowed", s.C, 0},
                 {"recursion_critical", s.C, 0},
                 {"tracing", s.I, 0},
                 {"use_tracing", s.I, 0}},
                trace4,
                curexc,
                {{"exc_type", s.P, 0},
                 {"exc_value", s.P, 0},
                 {"exc_traceback", s.P, 0},
                 {"dict", s.P, 0},
                 {"gilstate_counter", s.I, 0},
                 {"async_exc", s.P, 0},
                 {"thread_id", s.L, 0},
                 {"trash_delete_nesting", s.I, 0},
                 {"trash_delete_later", s.P, 0},
                 {"on_delete", s.P, 0},
                 {"on_delete_data", s.P, 0}}});
  }
  // Shared by 3.7 to 3.11. From 3.12 on these fields are arranged differently or left out, so
  // those branches do not use it.
  const Fields after_thread{{"trash_delete_nesting", s.I, 0},
                            {"trash_delete_later", s.P, 0},
                            {"on_delete", s.P, 0},
                            {"on_delete_data", s.P, 0},
                            {"coroutine_origin_tracking_depth", s.I, 0}};
  // The three separate exc fields are replaced by exc_state, a record of four pointers embedded by
  // value, and exc_info, a single pointer.
  if (v.minor <= 9) {
    return cat({{{"prev", s.P, 0},
                 {"next", s.P, 0},
                 {"interp", s.P, 0},
                 {"frame", s.P, 0},
                 {"recursion_depth", s.I, 0},
                 {"overflowed", s.C, 0},
                 {"recursion_critical", s.C, 0},
                 {"stackcheck_counter", s.I, 0},
                 {"tracing", s.I, 0},
                 {"use_tracing", s.I, 0}},
                trace4,
                curexc,
                {{"exc_state", 4 * s.P, 0},
                 {"exc_info", s.P, 0},
                 {"dict", s.P, 0},
                 {"gilstate_counter", s.I, 0},
                 {"async_exc", s.P, 0},
                 {"thread_id", s.L, 0}},
                after_thread});
  }
  // use_tracing has left the thread state and a cframe pointer stands in its place. On a 64-bit
  // build tracing is at 44, cframe at 48 and c_tracefunc at 64.
  if (v.minor == 10) {
    return cat({{{"prev", s.P, 0},
                 {"next", s.P, 0},
                 {"interp", s.P, 0},
                 {"frame", s.P, 0},
                 {"recursion_depth", s.I, 0},
                 {"recursion_headroom", s.I, 0},
                 {"stackcheck_counter", s.I, 0},
                 {"tracing", s.I, 0},
                 {"cframe", s.P, 0}},
                trace4,
                curexc,
                {{"exc_state", 4 * s.P, 0},
                 {"exc_info", s.P, 0},
                 {"dict", s.P, 0},
                 {"gilstate_counter", s.I, 0},
                 {"async_exc", s.P, 0},
                 {"thread_id", s.L, 0}},
                after_thread});
  }
  // There is no frame field any more; the running frame is reached through cframe. The seven ints
  // from 24 to 51 leave cframe at 56 and c_tracefunc at 72 on a 64-bit build.
  if (v.minor == 11) {
    return cat({{{"prev", s.P, 0},
                 {"next", s.P, 0},
                 {"interp", s.P, 0},
                 {"_initialized", s.I, 0},
                 {"_static", s.I, 0},
                 {"recursion_remaining", s.I, 0},
                 {"recursion_limit", s.I, 0},
                 {"recursion_headroom", s.I, 0},
                 {"tracing", s.I, 0},
                 {"tracing_what", s.I, 0},
                 {"cframe", s.P, 0}},
                trace4,
                curexc,
                {{"exc_info", s.P, 0},
                 {"dict", s.P, 0},
                 {"gilstate_counter", s.I, 0},
                 {"async_exc", s.P, 0},
                 {"thread_id", s.L, 0},
                 {"native_thread_id", s.L, 0}},
                after_thread});
  }
  // Shared by 3.12 to 3.14, where the single current_exception replaces the three curexc pointers.
  const Fields tail{{"current_exception", s.P, 0}, {"exc_info", s.P, 0},  {"dict", s.P, 0},
                    {"gilstate_counter", s.I, 0},  {"async_exc", s.P, 0}, {"thread_id", s.L, 0},
                    {"native_thread_id", s.L, 0}};
  if (v.minor == 12) {
    return cat({{{"prev", s.P, 0},
                 {"next", s.P, 0},
                 {"interp", s.P, 0},
                 {"_status", s.I, 0},
                 {"py_recursion_remaining", s.I, 0},
                 {"py_recursion_limit", s.I, 0},
                 {"c_recursion_remaining", s.I, 0},
                 {"recursion_headroom", s.I, 0},
                 {"tracing", s.I, 0},
                 {"what_event", s.I, 0},
                 {"cframe", s.P, 0}},
                trace4,
                tail,
                {{"trash", 2 * s.P, 0},
                 {"on_delete", s.P, 0},
                 {"on_delete_data", s.P, 0},
                 {"coroutine_origin_tracking_depth", s.I, 0}}});
  }
  // cframe is gone and current_frame sits in the thread state itself. On a 64-bit build
  // eval_breaker at 24 moves _status to 32, what_event is at 64, current_frame at 72 and
  // c_tracefunc at 88.
  if (v.minor == 13) {
    return cat({{{"prev", s.P, 0},
                 {"next", s.P, 0},
                 {"interp", s.P, 0},
                 {"eval_breaker", s.P, 0},
                 {"_status", s.I, 0},
                 {"_whence", s.I, 0},
                 {"state", s.I, 0},
                 {"py_recursion_remaining", s.I, 0},
                 {"py_recursion_limit", s.I, 0},
                 {"c_recursion_remaining", s.I, 0},
                 {"recursion_headroom", s.I, 0},
                 {"tracing", s.I, 0},
                 {"what_event", s.I, 0},
                 {"current_frame", s.P, 0}},
                trace4,
                tail,
                {{"delete_later", s.P, 0}, {"critical_section", s.P, 0}}});
  }
  // Without c_recursion_remaining the ints end 4 bytes earlier, and with the padding current_frame
  // moves from 72 to 64 on a 64-bit build. The list stops after the thread ids, so its total is
  // not the size of the structure.
  if (v.minor == 14) {
    return cat({{{"prev", s.P, 0},
                 {"next", s.P, 0},
                 {"interp", s.P, 0},
                 {"eval_breaker", s.P, 0},
                 {"_status", s.I, 0},
                 {"_whence", s.I, 0},
                 {"state", s.I, 0},
                 {"py_recursion_remaining", s.I, 0},
                 {"py_recursion_limit", s.I, 0},
                 {"recursion_headroom", s.I, 0},
                 {"tracing", s.I, 0},
                 {"what_event", s.I, 0},
                 {"current_frame", s.P, 0}},
                trace4,
                tail});
  }
  // A later 3.x has no list; compute_offsets reports that instead of reusing the newest layout.
  return {};
}

// In 3.11 the leading use_tracing byte and its padding put current_frame at 8 on a 64-bit build;
// in 3.12 it is at 0.
Fields cframe_fields(const Version& v, const DataModel& m) {
  if (v.is(3, 10) || v.is(3, 11)) return {{"use_tracing", 1, 0}, {"current_frame", m.ptr, 0}, {"previous", m.ptr, 0}};
  if (v.is(3, 12)) return {{"current_frame", m.ptr, 0}, {"previous", m.ptr, 0}};
  return {};
}

// The interpreter state of 3.6 to 3.8, listed only as far as eval_frame, the one field
// compute_offsets looks up. Everything ahead of it matters for its size alone.
Fields interp_fields(const Version& v, const DataModel& m) {
  Sz s(m);
  // dlopenflags is listed on non-Windows systems only. For 3.6 on a 64-bit build it moves
  // eval_frame from 104 to 112, because the 4-byte field brings padding with it.
  const bool dl = !m.windows;
  Fields f;
  if (v.is(3, 6)) {
    f = {{"next", s.P, 0},
         {"tstate_head", s.P, 0},
         {"modules", s.P, 0},
         {"modules_by_index", s.P, 0},
         {"sysdict", s.P, 0},
         {"builtins", s.P, 0},
         {"importlib", s.P, 0},
         {"codec_search_path", s.P, 0},
         {"codec_search_cache", s.P, 0},
         {"codec_error_registry", s.P, 0},
         {"codecs_initialized", s.I, 0},
         {"fscodec_initialized", s.I, 0}};
  } else if (v.is(3, 7)) {
    // 3.7 embeds two config records by value. Their sizes stay -1, and so eval_frame cannot be
    // found, until compute_offsets has set them.
    f = {{"next", s.P, 0},
         {"tstate_head", s.P, 0},
         {"id", s.Q, 0},
         {"id_refcount", s.Q, 0},
         {"id_mutex", s.P, 0},
         {"modules", s.P, 0},
         {"modules_by_index", s.P, 0},
         {"sysdict", s.P, 0},
         {"builtins", s.P, 0},
         {"importlib", s.P, 0},
         {"check_interval", s.I, 0},
         {"num_threads", s.L, 0},
         {"pythread_stacksize", s.P, 0},
         {"codec_search_path", s.P, 0},
         {"codec_search_cache", s.P, 0},
         {"codec_error_registry", s.P, 0},
         {"codecs_initialized", s.I, 0},
         {"fscodec_initialized", s.I, 0},
         {"core_config", -1, 0},
         {"config", -1, 0}};
  } else if (v.is(3, 8)) {
    // Here only one config record is embedded; it is sized from the config38 table in the same
    // way.
    f = {{"next", s.P, 0},
         {"tstate_head", s.P, 0},
         {"id", s.Q, 0},
         {"id_refcount", s.Q, 0},
         {"requires_idref", s.I, 0},
         {"id_mutex", s.P, 0},
         {"finalizing", s.I, 0},
         {"modules", s.P, 0},
         {"modules_by_index", s.P, 0},
         {"sysdict", s.P, 0},
         {"builtins", s.P, 0},
         {"importlib", s.P, 0},
         {"check_interval", s.I, 0},
         {"num_threads", s.L, 0},
         {"pythread_stacksize", s.P, 0},
         {"codec_search_path", s.P, 0},
         {"codec_search_cache", s.P, 0},
         {"codec_error_registry", s.P, 0},
         {"codecs_initialized", s.I, 0},
         {"fs_codec", 3 * s.P, 0},
         {"config", -1, 0}};
  } else {
    return {};
  }
  // These fields follow the version's own list, so the order of the pushes is the memory order:
  // dlopenflags, then dict in 3.8 only, then the common three.
  if (dl) f.push_back({"dlopenflags", s.I, 0});
  if (v.is(3, 8)) f.push_back({"dict", s.P, 0});
  f.push_back({"builtins_copy", s.P, 0});
  f.push_back({"import_func", s.P, 0});
  f.push_back({"eval_frame", s.P, 0});
  return f;
}

// Needed for its total size, which fills the core_config slot of the 3.7 interpreter state. On
// 64-bit Linux the last int ends at 220 and the tail padding makes it 224.
Fields core_config37(const DataModel& m) {
  Sz s(m);
  Fields f;
  for (const char* n : {"install_signal_handlers", "ignore_environment", "use_hash_seed"}) f.push_back({n, s.I, 0});
  f.push_back({"hash_seed", s.L, 0});
  f.push_back({"allocator", s.P, 0});
  for (const char* n : {"dev_mode", "faulthandler", "tracemalloc", "import_time", "show_ref_count", "show_alloc_count",
                        "dump_refs", "malloc_stats", "coerce_c_locale", "coerce_c_locale_warn", "utf8_mode"})
    f.push_back({n, s.I, 0});
  f.insert(f.end(), {{"program_name", s.P, 0},
                     {"argc", s.I, 0},
                     {"argv", s.P, 0},
                     {"program", s.P, 0},
                     {"nxoption", s.I, 0},
                     {"xoptions", s.P, 0},
                     {"nwarnoption", s.I, 0},
                     {"warnoptions", s.P, 0},
                     {"module_search_path_env", s.P, 0},
                     {"home", s.P, 0},
                     {"nmodule_search_path", s.I, 0},
                     {"module_search_paths", s.P, 0}});
  for (const char* n : {"executable", "prefix", "base_prefix", "exec_prefix", "base_exec_prefix"})
    f.push_back({n, s.P, 0});
  f.push_back({"_disable_importlib", s.I, 0});
  return f;
}

// The second record embedded in 3.7. One int padded to 8 and nine pointers make 80 bytes on a
// 64-bit build.
Fields main_config37(const DataModel& m) {
  Fields f{{"install_signal_handlers", 4, 0}};
  for (const char* n : {"argv", "executable", "prefix", "base_prefix", "exec_prefix", "base_exec_prefix", "warnoptions",
                        "xoptions", "module_search_path"})
    f.push_back({n, m.ptr, 0});
  return f;
}

// Like the 3.7 tables, this one is used for its total size: 360 bytes on 64-bit Linux. A forgotten
// field here would surface as a wrong eval_frame offset.
Fields config38(const DataModel& m) {
  Sz s(m);
  // Two pointer-sized members, 16 bytes on a 64-bit build; the cap in offset_of still aligns them
  // to 8.
  const int list = 2 * s.P;  // PyWideStringList: length and items
  Fields f;
  for (const char* n :
       {"_config_init", "isolated", "use_environment", "dev_mode", "install_signal_handlers", "use_hash_seed"})
    f.push_back({n, s.I, 0});
  f.push_back({"hash_seed", s.L, 0});
  for (const char* n : {"faulthandler", "tracemalloc", "import_time", "show_ref_count", "show_alloc_count", "dump_refs",
                        "malloc_stats"})
    f.push_back({n, s.I, 0});
  f.insert(f.end(), {{"filesystem_encoding", s.P, 0},
                     {"filesystem_errors", s.P, 0},
                     {"pycache_prefix", s.P, 0},
                     {"parse_argv", s.I, 0},
                     {"argv", list, 0},
                     {"program_name", s.P, 0},
                     {"xoptions", list, 0},
                     {"warnoptions", list, 0}});
  for (const char* n :
       {"site_import", "bytes_warning", "inspect", "interactive", "optimization_level", "parser_debug",
        "write_bytecode", "verbose", "quiet", "user_site_directory", "configure_c_stdio", "buffered_stdio"})
    f.push_back({n, s.I, 0});
  if (m.windows) f.push_back({"legacy_windows_stdio", s.I, 0});
  f.insert(f.end(), {{"stdio_encoding", s.P, 0},
                     {"stdio_errors", s.P, 0},
                     {"check_hash_pycs_mode", s.P, 0},
                     {"pathconfig_warnings", s.I, 0},
                     {"pythonpath_env", s.P, 0},
                     {"home", s.P, 0},
                     {"module_search_paths_set", s.I, 0},
                     {"module_search_paths", list, 0}});
  for (const char* n : {"executable", "base_executable", "prefix", "base_prefix", "exec_prefix", "base_exec_prefix"})
    f.push_back({n, s.P, 0});
  f.insert(f.end(), {{"skip_source_first_line", s.I, 0},
                     {"run_command", s.P, 0},
                     {"run_module", s.P, 0},
                     {"run_filename", s.P, 0},
                     {"_install_importlib", s.I, 0},
                     {"_init_main", s.I, 0}});
  return f;
}

// The interpreter's own frame record, described for 3.12 only. It has no object head, so f_code is
// at 0; on a 64-bit build prev_instr is at 56.
Fields iframe_fields(const Version& v, const DataModel& m) {
  if (!v.is(3, 12)) return {};
  Sz s(m);
  return {{"f_code", s.P, 0},     {"previous", s.P, 0},    {"f_funcobj", s.P, 0}, {"f_globals", s.P, 0},
          {"f_builtins", s.P, 0}, {"f_locals", s.P, 0},    {"frame_obj", s.P, 0}, {"prev_instr", s.P, 0},
          {"stacktop", s.I, 0},   {"return_offset", 2, 0}, {"owner", s.C, 0},     {"localsplus", s.P, 0}};
}

// The code object, also for 3.12 only. On a 64-bit build the twelve ints run from 48 to 96 and
// eight pointers follow up to 160, which puts co_code_adaptive at 192.
Fields code_fields(const Version& v, const DataModel& m) {
  if (!v.is(3, 12)) return {};
  Sz s(m);
  Fields f{{std::string(kVarHead), 0, 0}, {"co_consts", s.P, 0}, {"co_names", s.P, 0}, {"co_exceptiontable", s.P, 0}};
  for (const char* n :
       {"co_flags", "co_argcount", "co_posonlyargcount", "co_kwonlyargcount", "co_stacksize", "co_firstlineno",
        "co_nlocalsplus", "co_framesize", "co_nlocals", "co_ncellvars", "co_nfreevars", "co_version"})
    f.push_back({n, s.I, 0});
  for (const char* n : {"co_localsplusnames", "co_localspluskinds", "co_filename", "co_name", "co_qualname",
                        "co_linetable", "co_weakreflist", "_co_cached"})
    f.push_back({n, s.P, 0});
  f.insert(f.end(), {{"_co_instrumentation_version", s.Q, 0},
                     {"_co_monitoring", s.P, 0},
                     {"_co_firsttraceable", s.I, 0},
                     {"co_extra", s.P, 0},
                     {"co_code_adaptive", s.C, 0}});
  return f;
}

// The members of the embedded m_base are listed flat. All are pointer-sized, so this adds no
// padding; with a 16-byte head m_slots is at 72.
Fields moduledef_fields(const DataModel& m) {
  Fields f{{std::string(kHead), 0, 0}};
  for (const char* n : {"m_base.m_init", "m_base.m_index", "m_base.m_copy", "m_name", "m_doc", "m_size", "m_methods",
                        "m_slots", "m_traverse", "m_clear", "m_free"})
    f.push_back({n, m.ptr, 0});
  return f;
}

}  // namespace

// ob_type_offset is used only to size the head placeholders, so tables without a head ignore it.
// The config tables do not look at the version; the caller has to pick the one that fits.
FieldTable make_table(Struct which, const Version& v, const DataModel& m, int ob_type_offset) {
  switch (which) {
    case Struct::kHeadTable:
      return FieldTable(m, ob_type_offset, {{"ob_refcnt", m.ptr, 0}, {"ob_type", m.ptr, 0}});
    case Struct::kFrame:
      return FieldTable(m, ob_type_offset, frame_fields(v, m));
    case Struct::kTstate:
      return FieldTable(m, ob_type_offset, tstate_fields(v, m));
    case Struct::kCframe:
      return FieldTable(m, ob_type_offset, cframe_fields(v, m));
    case Struct::kInterp:
      return FieldTable(m, ob_type_offset, interp_fields(v, m));
    case Struct::kCoreConfig37:
      return FieldTable(m, ob_type_offset, core_config37(m));
    case Struct::kMainConfig37:
      return FieldTable(m, ob_type_offset, main_config37(m));
    case Struct::kConfig38:
      return FieldTable(m, ob_type_offset, config38(m));
    case Struct::kModuleDef:
      return FieldTable(m, ob_type_offset, moduledef_fields(m));
    case Struct::kIFrame:
      return FieldTable(m, ob_type_offset, iframe_fields(v, m));
    case Struct::kCode:
      return FieldTable(m, ob_type_offset, code_fields(v, m));
  }
  return {};
}

// Fills in the offsets for one version and data model. A failed lookup is noted in report, which
// may be null, and the work goes on, so one missing field does not cost the others.
Offsets compute_offsets(const Version& v, const DataModel& m, bool trace_refs, std::vector<std::string>* report) {
  Offsets o;
  auto note = [&](const std::string& text) {
    if (report) report->push_back(text);
  };
  // This table contains no head placeholder, so the -1 for the still unknown ob_type does no harm.
  FieldTable head = make_table(Struct::kHeadTable, v, m, -1);
  // Reference-tracing builds put two list pointers ahead of the reference count, which moves
  // ob_type from 8 to 24 on a 64-bit build and widens every object head with it.
  int extra = trace_refs ? 2 * m.ptr : 0;
  o.ob_refcnt = head.offset_of("ob_refcnt") + extra;
  o.ob_type = head.offset_of("ob_type") + extra;

  // reported is false for fields that some versions do not have, so that their absence is not
  // noted as a failure.
  auto look = [&](const FieldTable& t, const char* name, bool reported) {
    int off = t.offset_of(name);
    if (off < 0 && reported) note(std::string("Unable to find field offset for: ") + name);
    return off;
  };

  FieldTable frame = make_table(Struct::kFrame, v, m, o.ob_type);
  // From 3.11 on the frame table is empty, and the block below sets the two offsets needed
  // instead.
  if (!frame.empty()) {
    o.f_lineno = look(frame, "f_lineno", true);
    o.f_code = look(frame, "f_code", true);
    o.f_builtins = look(frame, "f_builtins", true);
    o.f_trace = look(frame, "f_trace", true);
    o.f_iblock = look(frame, "f_iblock", true);
    o.f_locals = look(frame, "f_locals", true);
    o.f_globals = look(frame, "f_globals", true);
    o.f_back = look(frame, "f_back", true);
    // f_stacktop ends with 3.9 and f_state exists in 3.10 alone. The tests keep other versions
    // from reporting a failed lookup.
    if (v.major == 2 || (v.major == 3 && v.minor <= 9)) o.f_stacktop = look(frame, "f_stacktop", true);
    if (v.is(3, 10)) o.f_state = look(frame, "f_state", true);
  }

  if (frame.empty() && v.at_least(3, 11)) {
    // The frame object keeps its interpreter frame after the object head and
    // f_back, then its local trace: read and written there instead of
    // through the attribute.
    o.f_frame = o.ob_type + m.ptr + m.ptr;
    // With ob_type at 8 on a 64-bit build, f_back is at 16, f_frame at 24 and f_trace at 32.
    o.f_trace = o.f_frame + m.ptr;
  }
  FieldTable iframe = make_table(Struct::kIFrame, v, m, o.ob_type);
  FieldTable code = make_table(Struct::kCode, v, m, o.ob_type);
  // Both tables have entries for 3.12 only, so the three offsets are set together or not at all.
  if (!iframe.empty() && !code.empty()) {
    o.iframe_f_code = look(iframe, "f_code", true);
    o.iframe_prev_instr = look(iframe, "prev_instr", true);
    o.co_code_adaptive = look(code, "co_code_adaptive", true);
  }

  FieldTable cf = make_table(Struct::kCframe, v, m, o.ob_type);
  if (!cf.empty()) o.cframe_current_frame = look(cf, "current_frame", true);

  FieldTable ts = make_table(Struct::kTstate, v, m, o.ob_type);
  if (ts.empty()) {
    note("Cannot find tstate fields for this python version");
  } else {
    o.ts_next = look(ts, "next", true);
    o.ts_interp = look(ts, "interp", true);
    o.ts_c_tracefunc = look(ts, "c_tracefunc", true);
    o.ts_c_traceobj = look(ts, "c_traceobj", true);
    o.ts_tracing = look(ts, "tracing", true);
    o.ts_thread_id = look(ts, "thread_id", true);
    // use_tracing is in the lists up to 3.9 and what_event from 3.12 on, so one or both are
    // missing in each version.
    o.ts_use_tracing = look(ts, "use_tracing", false);
    o.ts_what_event = look(ts, "what_event", false);
    if (v.at_least(3, 13)) {
      // From 3.13 on ts_cframe holds the offset of the current frame pointer itself, while in 3.11
      // and 3.12 it leads to a cframe record that has to be followed first. Code that reads it
      // must tell these versions apart.
      o.ts_cframe = look(ts, "current_frame", true);
    } else if (v.is(3, 11) || v.is(3, 12)) {
      o.ts_cframe = look(ts, "cframe", true);
    } else {
      // Also taken by 3.10, which has a cframe field as well but still keeps the frame pointer in
      // the thread state.
      o.ts_frame = look(ts, "frame", true);
    }
  }

  if (v.is(3, 6) || v.is(3, 7) || v.is(3, 8)) {
    FieldTable in = make_table(Struct::kInterp, v, m, o.ob_type);
    // Stays true for 3.6, whose interpreter state has no embedded config of unknown size.
    bool sized = true;
    if (v.is(3, 7)) {
      // The empty name returns the whole size of the record, tail padding included.
      int core = make_table(Struct::kCoreConfig37, v, m, o.ob_type).offset_of("");
      int main = make_table(Struct::kMainConfig37, v, m, o.ob_type).offset_of("");
      // The sizes must be in place before eval_frame is looked up. On 64-bit Linux they are 224
      // and 80, so core_config is at 136, config at 360 and eval_frame at 464.
      sized =
          core > 0 && main > 0 && in.set_field_size("core_config", core) == 0 && in.set_field_size("config", main) == 0;
    } else if (v.is(3, 8)) {
      int cfg = make_table(Struct::kConfig38, v, m, o.ob_type).offset_of("");
      // With 360 bytes on 64-bit Linux, config runs from 176 to 536 and eval_frame lands at 568.
      sized = cfg > 0 && in.set_field_size("config", cfg) == 0;
    }
    if (sized) {
      o.interp_eval_frame = look(in, "eval_frame", true);
    } else {
      note("Unable to find size of all fields");
    }
  }
  return o;
}

}  // namespace tsteptrap
