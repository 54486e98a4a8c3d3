; WINFAKE.COM: a test fixture that stays resident and answers the Windows
; enhanced-mode installation check (int 2Fh, AX=1600h) as Windows 4.10 does:
; AL = 4, AH = 10. Every other call goes to the old handler.
org 100h
    mov ax, 352Fh
    int 21h
    mov [old], bx
    mov [old + 2], es
    mov dx, multiplex
    mov ax, 252Fh
    int 21h
    mov dx, ((resident_end - $$) + 100h + 15) / 16
    mov ax, 3100h
    int 21h
multiplex:
    cmp ax, 1600h
    jne .chain
    mov ax, 0A04h
    iret
.chain:
    jmp far [cs:old]
old: dd 0
resident_end:
