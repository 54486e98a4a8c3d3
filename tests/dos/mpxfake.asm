; A test fixture that stays resident and answers one installation check of
; the multiplex interrupt (int 2Fh): AX = ASKED returns AX = ANSWER; every
; other call goes to the old handler. As built by dos.sh:
;   WINFAKE.COM  -DASKED=1600h -DANSWER=0A04h  Windows 4.10 (AL = 4, AH = 10)
;   ANSIYES.COM  -DASKED=1A00h -DANSWER=1AFFh  ANSI.SYS installed (AL = FFh)
;   ANSINO.COM   -DASKED=1A00h -DANSWER=1A00h  ANSI.SYS absent, whatever a
;                                               driver loaded before says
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
    cmp ax, ASKED
    jne .chain
    mov ax, ANSWER
    iret
.chain:
    jmp far [cs:old]
old: dd 0
resident_end:
