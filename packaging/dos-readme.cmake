# cmake -DMANUAL=doc/owner-manual.md -DOUT=README.TXT -P packaging/dos-readme.cmake
# README.TXT of the DOS zip: the owner's manual's section on ZORIM.EXE, as a
# DOS text file (CR LF line ends).
file(READ ${MANUAL} text)
string(FIND "${text}" "\n## ZORIM.EXE for DOS\n" begin)
if(begin LESS 0)
  message(FATAL_ERROR "${MANUAL} has no section \"ZORIM.EXE for DOS\"")
endif()
math(EXPR begin "${begin} + 1")
string(SUBSTRING "${text}" ${begin} -1 text)
string(FIND "${text}" "\n## " end)
if(end GREATER 0)
  string(SUBSTRING "${text}" 0 ${end} text)
endif()
string(STRIP "${text}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}\r\n")
