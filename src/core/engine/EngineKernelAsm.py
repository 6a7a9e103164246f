#!/usr/bin/env python3
# Emits the body of RunBlocks in EngineKernel.cpp (`EngineKernelAsm.py > body`), tracking the
# x87 register stack so that every st(i) is right.
#
# Three lanes, each lane's re and im in two registers, two registers free. One round of the
# loop is a block of 8 steps of every lane. An even block first stores every lane's state
# into the save buffer %[s], then every block makes 8 steps of Iterate's
# arithmetic: re*re, re*im, im*im, (re2 - im2) + cRe, (t + t) + cIm, with the constants as
# each constant rebuilt exactly from two doubles (an 80-bit load is
# microcoded and costs more than the add). Only the first step of a block tests, and only the state the block
# starts from: the lane goes on while re2 + im2 < threshold (NaN fails). A failed test ends
# the call with code j + 1 for lane j; lanes before j have then made that first step.
import os, sys
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from X87Stack import X87
LANES = 3
BLOCK = 8
x = X87()
stack, emit, push, fxch = x.stack, x.emit, x.push, x.fxch
fld_copy, fmul_reg, fadd_reg, fmul_into, fsubrp_into = x.fld, x.fmul, x.fadd, x.fmul_into, x.fsubrp
def add_const_into(off, target, new):  # st(target) := st(target) + (hi + lo), exact
    x.load_pair('%d(%%[p])' % off, '%d(%%[p])' % (off + 8), 'c'); x.faddp(target, new)
STATE = lambda j, part: 32 * j + 16 * part
CONST = lambda j, part: 32 * LANES + 32 * j + 16 * part
canonical = []
for j in range(LANES): canonical += ['r%d' % j, 'i%d' % j]
for n in reversed(canonical):
    emit('fldt %d(%%[p])' % STATE(int(n[1:]), 0 if n[0] == 'r' else 1)); push(n)
top = list(stack)
emit('xorl %[k], %[k]'); emit('1:'); emit('cmpl %[m], %[k]'); emit('jge 10f')
# Every other block (10-byte stores are slow) keeps its starting state, for a redo with the
# test at every step; the two buffers swap at each save.
emit('testl $1, %[k]'); emit('jnz 2f')
for n in canonical:
    fld_copy(n, 'copy')
    emit('fstpt %d(%%[s])' % STATE(int(n[1:]), 0 if n[0] == 'r' else 1)); stack.pop(0)
emit('xchg %[s], %[t]'); emit('2:')
exits = {}
# Every value stays in its lane's two registers (results written in place), so the stack at
# the end of a step is the one at its start and no reordering is needed.
for step in range(BLOCK):
    for j in range(LANES):
        R, I = 'r%d' % j, 'i%d' % j
        fld_copy(R, 'Y')                          # a copy of re on top
        fmul_into(R, 'A2')                        # st(R) := re * re
        fmul_reg(I, 'T')                          # top := re * im
        fxch(I); fmul_reg(I, 'B2')                # im on top, squared; T where im was
        if step == 0:
            fld_copy('A2', 'S'); fadd_reg('B2', 'S')
            emit('fcompl %[limit]'); stack.pop(0)
            emit('fnstsw %ax'); emit('andb $0x45, %ah'); emit('cmpb $1, %ah')
            emit('jne %df' % (11 + j))
            exits[j] = list(stack)
        fsubrp_into('A2', 'D')                    # st(A2) := re2 - im2, im2 popped
        add_const_into(CONST(j, 0), 'D', R)       # (re2 - im2) + cRe
        fxch('T'); emit('fadd %st(0), %st')       # (re * im) * 2, exactly t + t
        stack[0] = 'T2'
        add_const_into(CONST(j, 1), 'T2', I)      # ... + cIm
    x.reorder(top)
    assert stack == top, stack
emit('incl %[k]'); emit('jmp 1b')
def store_all(layout):
    for n in layout:
        if n in canonical: emit('fstpt %d(%%[p])' % STATE(int(n[1:]), 0 if n[0] == 'r' else 1))
        else: emit('fstp %st(0)')
for j in range(LANES):
    emit('%d:' % (11 + j)); emit('movl $%d, %%[c]' % (j + 1))
    store_all([n if n not in ('r%d' % j, 'i%d' % j) else 'dead' for n in exits[j]])
    emit('jmp 20f')
emit('10:'); emit('movl $0, %[c]'); store_all(top); emit('20:')
x.write()
