// The table-valued function record_rows(source) over a RowSource.
#include "rowsource.h"

namespace vaultcore {
namespace {

// SQLite compares this tag by its text when Filter asks for the pointer BindRowSource bound; if
// the two differ, Filter gets null and the table is empty.
constexpr const char* kPointerType = "vaultcore.RowSource";
// The source argument is the hidden column after the row's own ones.
constexpr int kSourceColumn = kRowSourceColumns;
// The order here fixes the col numbers Column receives: 0 to 8 go to the source's callback, and 9
// is source, which as a HIDDEN column takes the function's argument.
constexpr const char* kDeclaration =
    "CREATE TABLE x(scope, scan, scanned_file_id, scanned_scope, nulls, scopes_seen, class_ibytes, import_ibytes, "
    "data, source HIDDEN)";

struct Cursor {
  // Must stay the first member: SQLite holds only a pointer to base, which CursorOf casts back to
  // the whole Cursor and Close frees.
  sqlite3_vtab_cursor base;
  const RowSource* source;
  sqlite3_int64 row;
};

int Connect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** out, char**) {
  const int rc = sqlite3_declare_vtab(db, kDeclaration);
  if (rc != SQLITE_OK) return rc;
  *out = static_cast<sqlite3_vtab*>(sqlite3_malloc(sizeof(sqlite3_vtab)));
  if (!*out) return SQLITE_NOMEM;
  *(*out) = {};
  return SQLITE_OK;
}

int Disconnect(sqlite3_vtab* table) {
  sqlite3_free(table);
  return SQLITE_OK;
}

// Only a plan that passes the source can run.
int BestIndex(sqlite3_vtab*, sqlite3_index_info* info) {
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto& c = info->aConstraint[i];
    if (c.iColumn == kSourceColumn && c.op == SQLITE_INDEX_CONSTRAINT_EQ && c.usable) {
      info->aConstraintUsage[i].argvIndex = 1;
      // argvIndex 1 hands the argument to Filter as argv[0]. Without omit, SQLite could test the
      // equality again against the NULL that Column gives for source, and drop the rows.
      info->aConstraintUsage[i].omit = 1;
      info->estimatedCost = 1;
      return SQLITE_OK;
    }
  }
  // Rejects just this plan, so the planner can try another join order; preparing fails if none
  // supplies the source.
  return SQLITE_CONSTRAINT;
}

int Open(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
  auto* cursor = static_cast<Cursor*>(sqlite3_malloc(sizeof(Cursor)));
  if (!cursor) return SQLITE_NOMEM;
  *cursor = {};
  *out = &cursor->base;
  return SQLITE_OK;
}

int Close(sqlite3_vtab_cursor* cursor) {
  sqlite3_free(cursor);
  return SQLITE_OK;
}

Cursor* CursorOf(sqlite3_vtab_cursor* cursor) { return reinterpret_cast<Cursor*>(cursor); }

// A source not bound (or bound as another pointer) gives no rows.
int Filter(sqlite3_vtab_cursor* base, int, const char*, int argc, sqlite3_value** argv) {
  Cursor* cursor = CursorOf(base);
  cursor->source = argc == 1 ? static_cast<const RowSource*>(sqlite3_value_pointer(argv[0], kPointerType)) : nullptr;
  cursor->row = 0;
  return SQLITE_OK;
}

int Next(sqlite3_vtab_cursor* base) {
  ++CursorOf(base)->row;
  return SQLITE_OK;
}

int Eof(sqlite3_vtab_cursor* base) {
  const Cursor* cursor = CursorOf(base);
  // With count 3, rows 0, 1 and 2 are read and row 3 ends the scan. The null test comes first, so
  // Column is not reached without a source.
  return !cursor->source || cursor->row >= cursor->source->count;
}

int Column(sqlite3_vtab_cursor* base, sqlite3_context* ctx, int col) {
  const Cursor* cursor = CursorOf(base);
  if (col == kSourceColumn) {
    sqlite3_result_null(ctx);
  } else {
    cursor->source->column(cursor->source->rows, cursor->row, col, ctx);
  }
  return SQLITE_OK;
}

int Rowid(sqlite3_vtab_cursor* base, sqlite3_int64* rowid) {
  *rowid = CursorOf(base)->row;
  return SQLITE_OK;
}

// Eponymous only (no xCreate, so no CREATE VIRTUAL TABLE): nothing of it is stored.
sqlite3_module MakeModule() {
  sqlite3_module module{};
  module.xConnect = Connect;
  module.xBestIndex = BestIndex;
  module.xDisconnect = Disconnect;
  module.xDestroy = Disconnect;
  module.xOpen = Open;
  module.xClose = Close;
  module.xFilter = Filter;
  module.xNext = Next;
  module.xEof = Eof;
  module.xColumn = Column;
  module.xRowid = Rowid;
  return module;
}

// SQLite keeps this address rather than a copy, so the module has static lifetime.
const sqlite3_module kModule = MakeModule();

}  // namespace

bool AddRowSourceTable(sqlite3* db, int& rc) {
  rc = sqlite3_create_module_v2(db, "record_rows", &kModule, nullptr, nullptr);
  return rc == SQLITE_OK;
}

int BindRowSource(sqlite3_stmt* stmt, int i, const RowSource* source) {
  // The null destructor leaves ownership with the caller. The cast only fits SQLite's void*
  // parameter; Filter takes the pointer back as const.
  return sqlite3_bind_pointer(stmt, i, const_cast<RowSource*>(source), kPointerType, nullptr);
}

}  // namespace vaultcore
