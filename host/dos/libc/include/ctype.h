/*
 * Character tests and case mapping for ASCII only, with no locale. Any value outside the listed
 * ranges, EOF included, tests false and maps to itself.
 */
#pragma once
inline int isdigit(int c) { return c >= '0' && c <= '9'; }
inline int isxdigit(int c) { return isdigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
inline int isupper(int c) { return c >= 'A' && c <= 'Z'; }
inline int islower(int c) { return c >= 'a' && c <= 'z'; }
inline int isalpha(int c) { return isupper(c) || islower(c); }
inline int isalnum(int c) { return isalpha(c) || isdigit(c); }
/* The range '\t' to '\r' adds tab, newline, vertical tab, form feed and carriage return. */
inline int isspace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline int isprint(int c) { return c >= 0x20 && c < 0x7F; }
/* Upper and lower case ASCII letters lie 0x20 apart. */
inline int toupper(int c) { return islower(c) ? c - 0x20 : c; }
inline int tolower(int c) { return isupper(c) ? c + 0x20 : c; }
