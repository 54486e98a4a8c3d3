; A test fixture, never shipped: a boot floppy that runs ZORIM.EXE on a bare
; PC (QEMU) without DOS. The boot sector loads the stub and the program; the
; stub builds a PSP, loads the MZ image as DOS would (the image has no
; relocations), and serves the few DOS calls the program makes. The
; program's console output goes to the debug console port E9h; its exit
; status leaves through QEMU's isa-debug-exit device at port F4h.
;
;   nasm -f bin -DZORIM_EXE='"path/ZORIM.EXE"' -DTAIL='"/3"' -o boot.img bootstub.asm
; With -DUPDATE_HEX='"path/UPDATE.HEX"' every file opened for reading is
; that file (the program checks its firmware file before update mode);
; without, no file can be opened.
; With -DSHRINK_LIMITS every DOS call leaves 64 KiB segment limits behind;
; with -DSHRINK_IRQ an interrupt of the real-time clock does so about 1,000
; times a second, wherever the program is. With -DHIGH_ESP every DOS call
; returns with ESP's upper half set, as a 32-bit driver may leave it; with
; -DHIGH_ESP_IRQ that interrupt of the real-time clock does so. With
; -DCRITICAL the first console write after the far heap's allocation leaves
; 64 KiB limits and raises a critical error that allows only Abort; the
; stub then ends the program as DOS would, with status 24h.
; The console takes screen sequences (ANSI.SYS answers its installation
; check); with -DNO_ANSI it does not. With -DMSCDEX, MSCDEX answers its
; installation check with one drive letter.
; With -DBREAK, Ctrl-C is pressed while the program waits for a key. With
; -DBOCHS the status is written as "[exit NN]" (hex) to the console
; instead, and Bochs's shutdown port ends the emulator.
bits 16
cpu 386

STUB_SEG   equ 1000h
PSP_SEG    equ 2000h
HEAP_SEG   equ 3000h        ; the far heap: from here ...
HEAP_END   equ 9000h        ; ... to here (paragraphs)
CONSOLE    equ 0E9h
DEBUG_EXIT equ 0F4h

section boot start=0 vstart=7C00h
    cli
    xor ax, ax
    mov ds, ax
    mov ss, ax
    mov sp, 7C00h
    sti
    mov [boot_drive], dl
    mov ax, STUB_SEG
    mov es, ax
    xor bx, bx
    mov si, 1                   ; LBA of the stub's first sector
.next:
    cmp si, STUB_SECTORS
    ja .loaded
    mov ax, si                  ; LBA to cylinder, head, sector (1.44 MB floppy)
    xor dx, dx
    mov cx, 18
    div cx
    mov cl, dl
    inc cl
    mov dh, al
    and dh, 1
    shr ax, 1
    mov ch, al
    mov dl, [boot_drive]
    mov di, 3                   ; tries
.read:
    mov ax, 0201h
    int 13h
    jnc .ok
    xor ax, ax
    int 13h
    dec di
    jnz .read
    mov al, 'E'
    out CONSOLE, al
    mov al, 127
    out DEBUG_EXIT, al
    hlt
.ok:
    add bx, 512
    inc si
    jmp .next
.loaded:
    jmp STUB_SEG:0
boot_drive: db 0
    times 510 - ($ - $$) db 0
    dw 0AA55h

section stub follows=boot vstart=0
stub_start:
    cli
    mov ax, cs
    mov ds, ax
    mov ss, ax
    mov sp, 0FFFEh
    cld
    xor ax, ax
    mov es, ax
    mov ax, [es:08h * 4]
    mov [bios_timer], ax
    mov ax, [es:08h * 4 + 2]
    mov [bios_timer + 2], ax
    mov eax, [es:24h * 4]
    mov [bios_critical], eax
    mov eax, [es:0Dh * 4]
    mov [bios_int0d], eax
    mov eax, [es:0Ch * 4]
    mov [bios_int0c], eax
    mov word [es:21h * 4], int21
    mov [es:21h * 4 + 2], cs
    mov word [es:2Fh * 4], int2f
    mov [es:2Fh * 4 + 2], cs
%ifdef SHRINK_IRQ
%define RTC_IRQ
%endif
%ifdef HIGH_ESP_IRQ
%define RTC_IRQ
%endif
%ifdef RTC_IRQ
    mov word [es:70h * 4], rtc_tick
    mov [es:70h * 4 + 2], cs
    mov al, 8Ah                 ; register A: rate 6, 1,024 interrupts a second
    out 70h, al
    in al, 71h
    and al, 0F0h
    or al, 06h
    mov ah, al
    mov al, 8Ah
    out 70h, al
    mov al, ah
    out 71h, al
    mov al, 8Bh                 ; register B: the periodic interrupt on
    out 70h, al
    in al, 71h
    or al, 40h
    mov ah, al
    mov al, 8Bh
    out 70h, al
    mov al, ah
    out 71h, al
    mov al, 0Ch
    out 70h, al
    in al, 71h
    in al, 0A1h                 ; IRQ 8 and the cascade unmasked
    and al, 0FEh
    out 0A1h, al
    in al, 21h
    and al, 0FBh
    out 21h, al
%endif

    ; The PSP: int 20h, the top of memory, and the command tail.
    mov ax, PSP_SEG
    mov es, ax
    xor di, di
    xor ax, ax
    mov cx, 128
    rep stosw
    mov word [es:0], 20CDh
    mov word [es:2], HEAP_END
    mov si, tail
    mov di, 80h
    mov cx, tail_end - tail
    rep movsb

    ; The load module: the file after its header, right after the PSP.
    mov ax, [zorim + 8]         ; header paragraphs
    shl ax, 4
    mov cx, [zorim + 4]         ; pages of 512 bytes
    dec cx
    shl cx, 9
    mov dx, [zorim + 2]         ; bytes in the last page (0: a whole one)
    test dx, dx
    jnz .last
    mov dx, 512
.last:
    add cx, dx
    sub cx, ax
    mov si, zorim
    add si, ax
    mov bx, PSP_SEG + 10h
    mov es, bx
    xor di, di
    rep movsb

    ; Registers as DOS starts a program: DS = ES = the PSP.
    mov ax, [zorim + 0Eh]
    add ax, bx                  ; SS
    mov dx, [zorim + 10h]       ; SP
    mov cx, [zorim + 16h]
    add cx, bx                  ; CS
    mov si, [zorim + 14h]       ; IP
    mov [entry], si
    mov [entry + 2], cx
    mov bx, PSP_SEG
    mov ss, ax
    mov sp, dx
    mov ds, bx
    mov es, bx
    sti
    jmp far [cs:entry]

; ---- DOS, as far as the program calls it --------------------------------------------
int21:
    sti
%ifdef SHRINK_LIMITS
    call shrink_limits
%endif
%ifdef CRITICAL
    cmp ah, 40h
    jne .no_critical
    cmp word [cs:heap_next], HEAP_SEG
    je .no_critical
    call shrink_limits
    push ax
    mov ax, 0000h               ; drive A:, a read; only Abort allowed
    mov di, 2                   ; drive not ready
    int 24h
    cmp al, 2
    pop ax
    jne .critical_answer
    ; Abort: DOS puts interrupt 24h back from the PSP and ends the program.
    xor bx, bx
    mov es, bx
    mov eax, [cs:bios_critical]
    mov [es:24h * 4], eax
    mov al, 24h
    jmp terminate
.critical_answer:
    push cs
    pop ds
    mov si, critical_answer
    call print
    mov al, 7Fh
    jmp terminate
.no_critical:
%endif
    cmp ah, 40h
    je write
    cmp ah, 25h
    je set_vector
    cmp ah, 35h
    je get_vector
    cmp ah, 2Ch
    je get_time
    cmp ah, 30h
    je version
    cmp ah, 2Bh                 ; set date, set time: taken
    je set_clock
    cmp ah, 2Dh
    je set_clock
    cmp ah, 48h
    je allocate
    cmp ah, 49h
    je ok
    cmp ah, 4Ah
    je ok
    cmp ah, 4Ch
    je terminate
    cmp ah, 0Bh
    je key_ready
    cmp ah, 07h
    je key
    cmp ah, 08h
    je key
%ifdef UPDATE_HEX
    cmp ah, 3Dh
    je open_file
    cmp ah, 3Fh
    je read_file
    cmp ah, 3Eh
    je ok
    cmp ax, 4400h
    je file_info
%else
    cmp ah, 3Dh
    je no_file
%endif
    cmp ah, 3Ch
    je no_file
    ; Anything else shows in the transcript, so a test sees it.
    push ax
    push si
    push ds
    push cs
    pop ds
    mov si, unserved
    call print
    pop ds
    pop si
    pop ax
    push ax
    mov al, ah
    call print_hex
    mov al, ']'
    out CONSOLE, al
    pop ax
    mov ax, 1
    jmp fail

ok:
    push bp
    mov bp, sp
    and byte [bp + 6], 0FEh     ; CF of the caller's flags
    pop bp
    jmp return
fail:
    push bp
    mov bp, sp
    or byte [bp + 6], 1
    pop bp
return:
%ifdef HIGH_ESP
    o32 or esp, 10000h          ; SP, and so the return, unchanged
%endif
    iret

write:                          ; BX handle, CX count, DS:DX data
    push si
    push cx
    push dx
    mov si, dx
    mov dx, CONSOLE
    rep outsb
    pop dx
    pop cx
    pop si
    mov ax, cx
    jmp ok

set_vector:                     ; AL vector, DS:DX routine
    push bx
    push es
    xor bx, bx
    mov es, bx
    mov bl, al
    shl bx, 2
    pushf
    cli
    mov [es:bx], dx
    mov [es:bx + 2], ds
    popf
    pop es
    pop bx
    jmp ok

get_vector:                     ; AL vector -> ES:BX
    xor bx, bx
    mov es, bx
    mov bl, al
    shl bx, 2
    les bx, [es:bx]
    jmp ok

get_time:                       ; the real-time clock, in binary
    push ax
    mov ah, 02h
    int 1Ah
    mov al, ch
    call bcd
    mov ch, al
    mov al, cl
    call bcd
    mov cl, al
    mov al, dh
    call bcd
    mov dh, al
    xor dl, dl
    pop ax
    jmp ok

set_clock:
    mov al, 0
    jmp ok

version:
    mov ax, 1606h               ; 6.22, the version the comparisons expect
    xor bx, bx
    xor cx, cx
    jmp ok

allocate:                       ; BX paragraphs -> AX segment
    mov ax, [cs:heap_next]
    add ax, bx
    jc .full
    cmp ax, HEAP_END
    ja .full
    xchg ax, [cs:heap_next]
    jmp ok
.full:
    mov bx, HEAP_END
    sub bx, [cs:heap_next]
    mov ax, 8
    jmp fail

terminate:
    ; The program must leave the timer as it found it: the BIOS's vector and
    ; the full count (a divisor of 65,536 counts far above the fast one's).
    push cs
    pop ds
    push ax
    xor bx, bx
    mov es, bx
    mov ax, [es:08h * 4]
    cmp ax, [bios_timer]
    jne .vector_changed
    mov ax, [es:08h * 4 + 2]
    cmp ax, [bios_timer + 2]
    je .vector_ok
.vector_changed:
    mov si, vector_changed
    call print
.vector_ok:
    ; DOS would put interrupt 24h back from the PSP; the program does so itself.
    mov eax, [es:24h * 4]
    cmp eax, [bios_critical]
    je .critical_ok
    mov si, critical_changed
    call print
.critical_ok:
    mov eax, [es:0Dh * 4]
    cmp eax, [bios_int0d]
    jne .faults_changed
    mov eax, [es:0Ch * 4]
    cmp eax, [bios_int0c]
    je .faults_ok
.faults_changed:
    mov si, faults_changed
    call print
.faults_ok:
    xor bx, bx                  ; the largest of many latched counts
    mov cx, 1000
.count:
    xor al, al
    out 43h, al
    in al, 40h
    mov ah, al
    in al, 40h
    xchg al, ah
    cmp ax, bx
    jbe .smaller
    mov bx, ax
.smaller:
    loop .count
    cmp bx, 2 * 1229
    ja .divisor_ok
    mov si, divisor_changed
    call print
.divisor_ok:
    pop ax
%ifdef BOCHS
    ; Bochs has no isa-debug-exit: the status goes to the console, and the
    ; emulator's shutdown port ends the run.
    push ax
    mov si, exit_mark
    call print
    pop ax
    call print_hex
    mov al, ']'
    out CONSOLE, al
    mov si, shutdown
    mov dx, 8900h
.shut:
    lodsb
    out dx, al
    test al, al
    jnz .shut
%endif
    out DEBUG_EXIT, al
    cli
.halt:
    hlt
    jmp .halt

key_ready:
%ifdef BREAK
    ; The user presses Ctrl-C while the program waits for a key: DOS calls
    ; interrupt 23h, and no key is there.
    int 23h
    mov al, 0
    jmp ok
%endif
    mov al, 0FFh                ; a key is always there: Esc
    jmp ok
key:
    mov al, 1Bh
    jmp ok

no_file:
    mov ax, 2
    jmp fail

%ifdef UPDATE_HEX
open_file:
    mov word [cs:file_pos], 0
    mov ax, 5                   ; the handle
    jmp ok

file_info:                      ; a disk file, not a device
    xor dx, dx
    jmp ok

read_file:                      ; CX count, DS:DX buffer -> AX bytes read
    push cx
    push si
    push di
    push es
    mov si, file_end - file_data
    sub si, [cs:file_pos]       ; the bytes left
    cmp cx, si
    jbe .count
    mov cx, si
.count:
    push ds
    pop es
    mov di, dx
    mov si, file_data
    add si, [cs:file_pos]
    add [cs:file_pos], cx
    mov ax, cx
    push ds
    push cs
    pop ds
    cld
    rep movsb
    pop ds
    pop es
    pop di
    pop si
    pop cx
    jmp ok
%endif

int2f:                          ; no Windows: AX unchanged
    cmp ax, 1A00h
    jne .mscdex
%ifndef NO_ANSI
    mov al, 0FFh                ; ANSI.SYS is installed: the console takes screen sequences
%endif
    iret
.mscdex:
%ifdef MSCDEX
    cmp ax, 1500h
    jne .done
    mov bx, 1                   ; MSCDEX with one CD-ROM drive letter, D:
    mov cx, 3
%endif
.done:
    iret

; ---- helpers ----------------------------------------------------------------------------
%define SHRINKS
%ifndef SHRINK_LIMITS
%ifndef SHRINK_IRQ
%ifndef CRITICAL
%undef SHRINKS
%endif
%endif
%endif
%ifdef RTC_IRQ
; The real-time clock's periodic interrupt: 64 KiB limits behind, as a
; driver that switches to protected mode inside its interrupt may leave them,
; or ESP's upper half set.
rtc_tick:
    push ax
%ifdef SHRINK_IRQ
    call shrink_limits
%endif
%ifdef HIGH_ESP_IRQ
    o32 or esp, 10000h
%endif
    mov al, 0Ch                 ; register C read: the interrupt acknowledged
    out 70h, al
    in al, 71h
    mov al, 20h
    out 0A0h, al
    out 20h, al
    pop ax
    iret
%endif
%ifdef SHRINKS
; As a DOS or BIOS that passes through protected mode may: leaves DS, ES, FS
; and GS with 64 KiB limits (their values unchanged).
shrink_limits:
    pushf
    cli
    push eax
    push ds
    push es
    push fs
    push gs
    push cs
    pop ds
    xor eax, eax
    mov ax, cs
    shl eax, 4
    add eax, small_gdt
    mov [small_gdt_pointer + 2], eax
    o32 lgdt [small_gdt_pointer]
    mov eax, cr0
    or al, 1
    mov cr0, eax
    jmp short .pm
.pm:
    mov ax, 8
    mov ds, ax
    mov es, ax
    mov fs, ax
    mov gs, ax
    mov eax, cr0
    and al, 0FEh
    mov cr0, eax
    jmp short .rm
.rm:
    pop gs
    pop fs
    pop es
    pop ds
    pop eax
    popf
    ret

align 8
small_gdt:
    dq 0
    dw 0FFFFh, 0                ; 08h: data, base 0, limit 64 KiB
    db 0, 92h, 0, 0
small_gdt_pointer:
    dw 15
    dd 0
%endif

bcd:                            ; AL packed BCD -> binary
    mov ah, al
    shr ah, 4
    and al, 0Fh
    aad
    ret

print:                          ; DS:SI, zero-ended
    lodsb
    test al, al
    jz .done
    out CONSOLE, al
    jmp print
.done:
    ret

print_hex:                      ; AL as two hex digits
    push ax
    shr al, 4
    call .digit
    pop ax
    and al, 0Fh
.digit:
    add al, '0'
    cmp al, '9'
    jbe .out
    add al, 7
.out:
    out CONSOLE, al
    ret

heap_next: dw HEAP_SEG
bios_timer: dd 0
bios_critical: dd 0
bios_int0d: dd 0
bios_int0c: dd 0
faults_changed: db 13, 10, '[boot stub: interrupt 0Dh or 0Ch not restored]', 0
%ifdef CRITICAL
critical_answer: db 13, 10, '[boot stub: the critical error was not answered Abort]', 0
%endif
critical_changed: db 13, 10, '[boot stub: interrupt 24h not restored]', 0
vector_changed: db 13, 10, '[boot stub: interrupt 08h not restored]', 0
divisor_changed: db 13, 10, '[boot stub: timer divisor not restored]', 0
entry: dd 0
unserved: db 13, 10, '[boot stub: DOS function ', 0
%ifdef BOCHS
exit_mark: db 13, 10, '[exit ', 0
shutdown: db 'Shutdown', 0
%endif
%ifdef UPDATE_HEX
file_pos: dw 0
file_data:
    incbin UPDATE_HEX
file_end:
%endif
%strlen TAIL_LEN TAIL
tail:
    db TAIL_LEN + 1, ' ', TAIL, 13
tail_end:
    align 16, db 0
zorim:
    incbin ZORIM_EXE
stub_end:
STUB_SECTORS equ (stub_end - stub_start + 511) / 512
    times (STUB_SECTORS * 512) - (stub_end - stub_start) db 0
    times 1474560 - 512 - (STUB_SECTORS * 512) db 0
