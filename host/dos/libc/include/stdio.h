// Streams of the DOS build's own C library: DOS file handles, text mode with
// CR LF line ends, binary mode as is.
#pragma once
#include <stdarg.h>
#include <stddef.h>
#define EOF (-1)
#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2
#define BUFSIZ 512
extern "C" {
// FILE is an incomplete type here, so callers handle streams only through pointers.
typedef struct ZFile FILE;
FILE* fopen(const char* name, const char* mode);
FILE* fdopen(int fd, const char* mode);
int fclose(FILE* fp);
size_t fread(void* p, size_t size, size_t n, FILE* fp);
size_t fwrite(const void* p, size_t size, size_t n, FILE* fp);
int fgetc(FILE* fp);
int getc(FILE* fp);
int ungetc(int c, FILE* fp);
char* fgets(char* s, int n, FILE* fp);
int fputc(int c, FILE* fp);
int putc(int c, FILE* fp);
int fputs(const char* s, FILE* fp);
int fflush(FILE* fp);
int feof(FILE* fp);
int ferror(FILE* fp);
void clearerr(FILE* fp);
int fseek(FILE* fp, long off, int whence);
long ftell(FILE* fp);
void rewind(FILE* fp);
int fileno(FILE* fp);
// The format attribute lets GCC check each call's arguments against its format string. The numbers
// give the format's parameter position and the first variadic one.
int fprintf(FILE* fp, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int vfprintf(FILE* fp, const char* fmt, va_list ap);
int printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// snprintf takes the buffer size n, and the formatter also counts characters that are not kept.
int snprintf(char* s, size_t n, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
int sprintf(char* s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int vsnprintf(char* s, size_t n, const char* fmt, va_list ap);
int remove(const char* name);
// These stream pointers are const, so they cannot be reassigned.
extern FILE* const stdin;
extern FILE* const stdout;
extern FILE* const stderr;
}
