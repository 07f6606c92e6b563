// The conversion routines of the matrix cells other than the date, time
// and GUID ones (datetime.h); the matrix (convert.cpp) picks them.
#ifndef QLODBCDRV_CONVERT_ROUTINES_H
#define QLODBCDRV_CONVERT_ROUTINES_H

#include <qlodbcdrv/convert.h>

int32_t RoutineTD(QLODBC_CONV_ARGS);
int32_t RoutinePI(QLODBC_CONV_ARGS);
int32_t RoutinePF(QLODBC_CONV_ARGS);
int32_t RoutinePB(QLODBC_CONV_ARGS);
int32_t RoutinePN(QLODBC_CONV_ARGS);
int32_t RoutineHX(QLODBC_CONV_ARGS);
int32_t RoutineBX(QLODBC_CONV_ARGS);
int32_t RoutineFI(QLODBC_CONV_ARGS);
int32_t RoutineFF(QLODBC_CONV_ARGS);
int32_t RoutineFN(QLODBC_CONV_ARGS);
int32_t RoutineFB(QLODBC_CONV_ARGS);
int32_t RoutineRI(QLODBC_CONV_ARGS);
int32_t RoutineWI(QLODBC_CONV_ARGS);
int32_t RoutineIF(QLODBC_CONV_ARGS);
int32_t RoutineFX(QLODBC_CONV_ARGS);
int32_t RoutineFL(QLODBC_CONV_ARGS);
int32_t RoutineTB(QLODBC_CONV_ARGS);
int32_t RoutineBI(QLODBC_CONV_ARGS);
int32_t RoutineRB(QLODBC_CONV_ARGS);
int32_t RoutineBR(QLODBC_CONV_ARGS);
int32_t RoutineBB(QLODBC_CONV_ARGS);
int32_t RoutineNX(QLODBC_CONV_ARGS);
int32_t RoutineXN(QLODBC_CONV_ARGS);
int32_t RoutineNN(QLODBC_CONV_ARGS);

// PN with the derive flag (the driver's numeric re-scaling).
int32_t ParseToNumeric(const char* text, OdbcNumeric* out, uint32_t precision, int32_t scale, bool derive);
// The text of a numeric structure with its own scale (FN without a
// buffer): "" and false when it is longer than 64 characters.
bool NumericText(const OdbcNumeric& value, std::string* text);

#endif  // QLODBCDRV_CONVERT_ROUTINES_H
