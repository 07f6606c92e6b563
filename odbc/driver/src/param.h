// Parameter binding and the data-at-execution dialogue: the check of the
// bound parameters before an execution, the values streamed to the server
// or collected by SQLPutData, and the execution that SQLParamData finishes.
#ifndef QLODBCDRV_SRC_PARAM_H
#define QLODBCDRV_SRC_PARAM_H

#include <qlodbcdrv/stmt.h>

#include <cstddef>
#include <cstdint>
#include <functional>

// The check of every bound parameter before an execution: 0 ready, 99
// at least one value comes at execution (the dialogue is open), -1 posted.
// `direct`: the text a direct execution runs once the values are in.
int32_t ParamCheck(StmtRecord* stmt, const char* direct);
// A bound column given at execution joins the positioned list as input
// parameter `number` (the positioned count follows): 0, 1 or -1 posted.
int32_t ParamBindPositioned(StmtRecord* stmt, uint16_t number, int16_t cType, int16_t sqlType, uint32_t columnSize,
                            int16_t digits, void* data, int64_t bufferLength, int64_t* lengthPtr);
// The positioned dialogue is over: the rows' statuses to the application,
// the positioned-data flag cleared and the positioned list released.
void ParamPositionedEnds(StmtRecord* stmt);
// The value SQLPutData collected for parameter `number` (1-based): false
// when the parameter is not supplied at execution.
bool ParamCollectedValue(StmtRecord* stmt, uint32_t number, const char** data, size_t* size, bool* isNull);
// 1 while an execution runs with the values the dialogue collected.
bool ParamDialogueRunning(const StmtRecord* stmt);
// The server's request for parameter `index` (0-based) of a streamed
// execution, the execution sent first when it has not gone yet: 0 or 1 the
// value streams, 2 still executing, -1 posted; other results as they come.
int32_t ParamDataRequest(StmtRecord* stmt, uint32_t index);
// One piece of a value given at execution to the server, for parameter
// `index` (0-based), in the data source's characters when a translation
// library converts them.
int32_t PutLongDataRequest(StmtRecord* stmt, uint32_t index, const void* data, int32_t length);
// The dialogue and its collected values released.
void ParamAtExecRelease(StmtRecord* stmt);
// An execution of `sets` parameter sets, bound row-wise (bind type above
// 0) or column-wise: `run` executes each set in turn with the bound
// records pointed at that set's values; the status array and the
// processed count follow, and the row count is the sum of the sets'. A
// failed set ends the run with its result.
int32_t RunParamSets(StmtRecord* stmt, const std::function<int32_t(StmtRecord*)>& run);

// The wide SQL types as the server takes them: -8, -9, -10 as 1, 12, -1.
int16_t NarrowSqlType(int16_t sqlType);

#endif  // QLODBCDRV_SRC_PARAM_H
