/* The expression library: parses and evaluates arithmetic, comparison and
   logical expressions over numeric variables and arrays that the caller owns.
   Plain C functions only; no class and no exception crosses this boundary. */
#ifndef ZOLVEX_ZOLVEX_H
#define ZOLVEX_ZOLVEX_H

#if defined(__GNUC__) && !defined(__clang__)
/* Callers reach the functions through their GOT entries, one jump less
   than through the PLT: an evaluation is a few nanoseconds. */
#define ZOLVEX_API __attribute__((visibility("default"), noplt))
#elif defined(__GNUC__)
#define ZOLVEX_API __attribute__((visibility("default")))
#else
#define ZOLVEX_API
#endif

/* An error buffer holds at least this many bytes: error texts arrive cut to
   127 characters and terminated. */
#define ZOLVEX_ERROR_BUFFER_MIN 128

#ifdef __cplusplus
extern "C" {
#endif

/* One evaluator; opaque to the caller. */
typedef struct ZolvexEvaluator *ZolvexHandle;

/* A new evaluator with the operators and functions and no variables; 0 when
   no memory. */
ZOLVEX_API ZolvexHandle Zolvex_Create(void);

/* Frees the evaluator and everything it holds; 0 is allowed. */
ZOLVEX_API void Zolvex_Close(ZolvexHandle handle);

/* Binds a name to caller-owned doubles, read anew at every evaluation; they
   must stay valid until the handle is closed. "NAME[N]" binds an array of N
   doubles, read as NAME[i] with a 1-based index; the bare NAME then reads the
   first element. 1 when bound; 0 when refused (the name begins with a digit,
   is bound already, or the array name is longer than 63 characters). */
ZOLVEX_API int Zolvex_AddVar(ZolvexHandle handle, const char *name,
                             const double *values);

/* Parses an expression, replacing the previous one and keeping the
   variables. 1 when it parses; 0 with the error text in errorText. */
ZOLVEX_API int Zolvex_Setexpr(ZolvexHandle handle, const char *expression,
                              char *errorText);

/* Evaluates the parsed expression. 1 with the value in *result (0.0 when
   nothing has been parsed); 0 with the error text in errorText and *result
   left as it was. */
ZOLVEX_API int Zolvex_Evaluate(ZolvexHandle handle, double *result,
                               char *errorText);

#ifdef __cplusplus
}
#endif

#endif
