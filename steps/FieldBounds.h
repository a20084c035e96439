// The bounds of the numeric fields of the step types: one table, applied
// where a value enters a step (the program reader, the editor, the
// importers) and checked again before the step runs. A value outside is
// clamped with a notice; a norm outside its bounds is kept and refused when
// the step runs. NaN and infinities never stay in a record.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/common.h"

enum FieldRule : int32_t {
    FIELD_CLAMP,   // moved to the nearest bound (NaN, and a ring's integer, to the fallback)
    FIELD_REFUSE,  // a norm: kept (NaN as 0) and refused at run
    FIELD_COUNT,   // an integer count or width: to the nearest bound (NaN to the fallback)
};

struct FieldBound {
    const char* step;  // the type key
    const char* attr;  // the field, as its "params" attribute is named ("type#": type0, type1 ...)
    bool integer;
    double low, high;
    double fallback;   // what NaN becomes under FIELD_CLAMP
    FieldRule rule;
};

// The step's number in the program (1-based), 0 for one not in it.
int ProgramStepNumber(const StepRecord* step);
// Every row of the table.
const std::vector<FieldBound>& FieldBoundTable();
// The rows of one type key (none for a type without numeric fields listed).
const std::vector<const FieldBound*>& FieldBoundsOf(const char* key);

// The row of a type's attribute; NULL when the table has none.
const FieldBound* FieldBoundOf(const char* key, const char* attr);

// The number of the step the program reader is loading (0 otherwise).
extern int LoadingStepNumber;
// The attributes of a "params" element as they come from a file: the values
// outside are rewritten in place, a notice for each kept for
// TellFieldNotices. The step's number (1-based) and title name it.
void BoundStepParams(const char* key, int number, const char* title, XmlElemHandle params);
// The same for a record (the editor's read, an importer's new step): saved,
// bounded and loaded back when something moved. The notices say "where".
void BoundStepRecord(StepRecord* step, int number);
// The notices gathered since the last call, one line each; cleared.
std::vector<std::string> TakeFieldNotices();
// The notices shown in one message box (nothing without any).
void TellFieldNotices();
// Before a run: a field outside its bounds refuses the step (-1 with the
// execution-error text naming step, field and value); 0 when all are inside.
int32_t RefuseStepFields(StepRecord* step, int number);
