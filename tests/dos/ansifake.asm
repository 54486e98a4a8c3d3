; ANSIFAKE.COM: a test fixture that stays resident and answers the ANSI.SYS
; installation check (int 2Fh, AX=1A00h): AL = FFh, installed, or with
; -DABSENT AL = 00h, not installed (an answer of its own, whatever a driver
; loaded before it says). Every other call goes to the old handler.
;   nasm -f bin [-DABSENT] -o ANSIFAKE.COM ansifake.asm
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
    cmp ax, 1A00h
    jne .chain
%ifdef ABSENT
    mov al, 00h
%else
    mov al, 0FFh
%endif
    iret
.chain:
    jmp far [cs:old]
old: dd 0
resident_end:
