# The Windows host backend and zorim.exe.
