#!/usr/bin/env python3
# Emits the bodies of RunPairDoubleTests (`--double-tests`), RunPairScaledTests
# (`--scaled-tests`), RunPair (no option) and SkipPairs (`--skip`), which DeepEngine.cpp
# includes from DeepPairAsm/<name>.inc (`DeepPairAsm.py --skip > DeepPairAsm/SkipPairs.inc`),
# tracking the x87 register stack so that every st(i) is right.
#
# Two pixels' walks side by side, each difference d = (r, i) in two registers: one walk alone
# waits on the latency of its own chain (four dependent operations a step), two fill it. Each
# step is PerturbedCount's single step, operation for operation (so the counts are the same
# bits): with 2 Z = hi + lo of the orbit and dc the walk's,
#   w = (hi + lo) + d, nr = dr wr + (dcr - di wi), ni = di wr + (dci + dr wi).
# The tests are Walk's for a reference with DoubleTests, in SSE doubles beside the x87 unit:
# from e = d rounded to doubles (stored after each step with fstl) and Z's high double hi/2,
# all scaled by the reference's TestScale S so that no square leaves the doubles' range,
#   x = hi S/2 + e S, mag = xr^2 + xi^2 (against 4 S^2), e2 = (er^2 + ei^2) S^2.
# Where Walk restarts the reference (mag < e2, or m at the reference's end) the walk does so
# itself: d := Z_m + d, then the step from Z_0. Before its step a walk leaves (code j + 1 for
# walk j) when the step needs a decision of the C++'s: k at the limit, mag >= 4 S^2 (or NaN),
# or at a run's start the shortest run valid. The other walk has then made its steps so far.
#
# The run's test and dc, by body:
#   --double-tests (S = 1, e not multiplied) and --scaled-tests (S = 2^509): e2 < Up, the
#     shortest run's radius scaled and rounded up to a double; dc as pairs of doubles.
#   RunPair, deeper than the doubles' radii: d2 = dr^2 + di^2 on the x87 against the 80-bit
#     radius, made at a run's start only; dc as 80-bit values (it has no pairs there).
#
# Everything comes and goes through one block of arguments, %[p] (TPairArgs, which points to
# both TWalks), and the asm names its own registers: an unoptimised build has too few left to
# give it one for each value.
import os, sys
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from X87Stack import X87
# DOUBLE: the run tests too in doubles, from Up; else on the x87, from the 80-bit radii.
# SCALED: e multiplied by S (not 1).
DOUBLE = '--scaled-tests' in sys.argv[1:] or '--double-tests' in sys.argv[1:]
SCALED = '--double-tests' not in sys.argv[1:]
ARGS = dict(w0=0, w1=8, z=16, dc=24, radius=32, runs=40, limit=48, last=52, code=56,
            e=64, fourscaled=96, up=104, half=112, scale=120, halfscale=128, end=136,
            levels=144, top=152, whole=160, wholeup=168, wholesteps=176)
LEVEL = dict(up=0, pairs=8, size=16, bytes=24)   # TPairLevel
RUN_BYTES = 176                                  # TDeepBlaPairs
WALK = dict(r=0, i=16, m=32, k=36)         # TWalk
M = {0: '%r8d', 1: '%r10d'}                # each walk's m while it runs
PTR = {0: '%r9', 1: '%r11'}                # its &Split[4 m]
LEFT = {0: '%r12d', 1: '%r13d'}            # its limit - k + 1
def arg(name): return '%d(%%[p])' % ARGS[name]
def e_arg(j, part): return '%d(%%[p])' % (ARGS['e'] + 16 * j + (8 if part == 'i' else 0))
x = X87()
stack, idx, emit, push, pop, fxch, fstp_into = x.stack, x.idx, x.emit, x.push, x.pop, x.fxch, x.fstp_into
fld, fmul, fadd, faddp, fmulp, fsubp = x.fld, x.fmul, x.fadd, x.faddp, x.fmulp, x.fsubp
def fmul_self(new): emit('fmul %st(0), %st'); stack[0] = new
def fmul_half(new): emit('fmull %s' % arg('half')); stack[0] = new
def load_pair(off, base, new):   # new := hi + lo, two doubles at off(base)
    x.load_pair('%d(%s)' % (off, base), '%d(%s)' % (off + 8, base), new)


def load_dc(j, off, new):   # dc as pairs of doubles, or (beyond them) as 80-bit values
    if DOUBLE:
        load_pair(32 * j + off, '%rsi', new)
    else:
        emit('fldt %d(%%rsi)' % (32 * j + off)); push(new)


def skip_block(j, out, label, walkstart, layout):
    """Out of the loop, where walk j's shortest run from m is valid: Walk's Find among the
    pairs (the whole period at m = 1, else the longest valid run from m within the limit),
    then its Skip with the other walk's d set aside (the skip takes eight registers), and
    back to walk j's start with the steps skipped. No pairs held, or none found: it leaves."""
    R, I, m, ptr, left = 'r%d' % j, 'i%d' % j, M[j], PTR[j], LEFT[j]
    o = 1 - j
    search, loop, nxt, found, doskip = (label + 2 + 2 * n for n in range(5))
    emit('%d:' % label)
    emit('cmpq $0, %s' % arg('levels')); emit('je %df' % out)
    # The whole period, from m = 1
    emit('cmpl $1, %s' % m); emit('jne %df' % search)
    emit('movl %s, %%eax' % arg('wholesteps')); emit('testl %eax, %eax'); emit('jz %df' % search)
    emit('cmpl %s, %%eax' % left); emit('ja %df' % search)
    emit('ucomisd %s, %%xmm0' % arg('wholeup')); emit('jae %df' % search)
    emit('movq %s, %%r15' % arg('whole')); emit('jmp %df' % doskip)
    # The longest run from m: start = m - 1, from level min(ctz(start), Top) down
    emit('%d:' % search)
    emit('leal -1(%s), %%edx' % m); emit('movl %s, %%ecx' % arg('top'))
    emit('testl %edx, %edx'); emit('jz %df' % loop)
    emit('bsfl %edx, %eax'); emit('cmpl %ecx, %eax'); emit('cmovl %eax, %ecx')
    emit('%d:' % loop)
    emit('movl $1, %eax'); emit('shll %cl, %eax'); emit('cmpl %s, %%eax' % left)
    emit('ja %df' % nxt)                                              # longer than the limit
    emit('leal -2(%rcx), %r15d'); emit('imulq $%d, %%r15, %%r15' % LEVEL['bytes'])
    emit('addq %s, %%r15' % arg('levels'))
    emit('movl %edx, %ebx'); emit('shrl %cl, %ebx')
    emit('cmpq %d(%%r15), %%rbx' % LEVEL['size']); emit('jae %df' % nxt)
    emit('movq %d(%%r15), %%rax' % LEVEL['up']); emit('ucomisd (%rax,%rbx,8), %xmm0')
    emit('jb %df' % found)
    emit('%d:' % nxt)
    emit('decl %ecx'); emit('cmpl $2, %ecx'); emit('jge %db' % loop)
    emit('jmp %df' % out)
    emit('%d:' % found)
    emit('movq %d(%%r15), %%r15' % LEVEL['pairs']); emit('imulq $%d, %%rbx, %%rbx' % RUN_BYTES)
    emit('addq %rbx, %r15'); emit('movl $1, %eax'); emit('shll %cl, %eax')
    # The skip of eax steps over the run at r15: the other walk's d waits in its TWalk
    emit('%d:' % doskip)
    emit('movq %s, %%rdx' % arg('w%d' % o))
    for part in ('r%d' % o, 'i%d' % o):
        fxch(part); emit('fstpt %d(%%rdx)' % WALK[part[0]]); pop()
    skip_ops(R, I, '%r15', '%rsi', 32 * j)
    fxch(R); emit('fstl %s' % e_arg(j, 'r'))
    fxch(I); emit('fstl %s' % e_arg(j, 'i'))
    emit('addl %%eax, %s' % m); emit('movslq %eax, %rbx'); emit('shlq $5, %rbx')
    emit('addq %%rbx, %s' % ptr); emit('subl %%eax, %s' % left); emit('incl %s' % left)
    emit('movq %s, %%rdx' % arg('w%d' % o))
    for part in ('i%d' % o, 'r%d' % o):
        emit('fldt %d(%%rdx)' % WALK[part[0]]); push(part)
    x.reorder(layout)
    emit('movslq %s, %%rcx' % arg('last')); emit('shlq $5, %rcx'); emit('addq %s, %%rcx' % arg('z'))
    emit('jmp %db' % walkstart)


def pair_body(doubles):
    """RunPairDoubleTests or RunPairScaledTests with `doubles`, else RunPair. Each walk j
    keeps m, a pointer to its 2 Z_m and the steps left to the limit (+ 1) in registers, and
    restarts the reference itself (d := Z_m + d, m := 0) where Walk would: there the walk
    goes on, where a decision is the C++'s it leaves. The loop is unrolled until the x87
    stack comes back to an order it had at a copy's start, where it jumps: no exchanges only
    to restore an order."""
    END = '%rcx'                           # &Split[4 last]
    TEMPS = ('d2',)                        # RunPair's run test's value, above both walks' d
    for j in range(2):
        emit('movq %s, %%rax' % arg('w%d' % j))
        emit('movl %d(%%rax), %s' % (WALK['m'], M[j]))
        emit('movslq %s, %s' % (M[j], PTR[j])); emit('shlq $5, %s' % PTR[j])
        emit('addq %s, %s' % (arg('z'), PTR[j]))
        emit('movl %s, %%edx' % arg('limit')); emit('subl %d(%%rax), %%edx' % WALK['k'])
        emit('leal 1(%%edx), %s' % LEFT[j])
        emit('fldt %d(%%rax)' % WALK['i']); push('i%d' % j)
        emit('fstl %s' % e_arg(j, 'i'))
        emit('fldt %d(%%rax)' % WALK['r']); push('r%d' % j)
        emit('fstl %s' % e_arg(j, 'r'))
    emit('movslq %s, %s' % (arg('last'), END)); emit('shlq $5, %s' % END)
    emit('addq %s, %s' % (arg('z'), END))
    emit('movq %s, %%rsi' % arg('dc')); emit('movq %s, %%rdi' % arg('up' if doubles else 'radius'))
    emit('movsd %s, %%xmm6' % arg('fourscaled')); emit('movsd %s, %%xmm7' % arg('halfscale'))
    if SCALED: emit('movsd %s, %%xmm5' % arg('scale'))
    first = list(stack)
    canonical = {}  # each walk's stack at its start in copy 0, where its skip returns
    exits = []     # (label, walk, stack then)
    restarts = []  # their lines, placed after the loop
    starts = []    # the stack at each copy's start
    copy = 0
    while True:
        starts.append(list(stack))
        emit('%d:' % (300 + copy))
        for j in range(2):
            R, I, m, ptr = 'r%d' % j, 'i%d' % j, M[j], PTR[j]
            out, outt = 100 + 10 * copy + j, 500 + 10 * copy + j   # leave; leave, tests' values up
            restart, runs = 400 + 10 * copy + j, 200 + 10 * copy + j
            exits.append((out, j, list(stack)))
            walkstart, layout = 900 + 10 * copy + j, list(stack)
            emit('%d:' % walkstart)
            emit('decl %s' % LEFT[j]); emit('jz %df' % out)
            emit('movsd %s, %%xmm0' % e_arg(j, 'r')); emit('movsd %s, %%xmm1' % e_arg(j, 'i'))
            if SCALED: emit('mulsd %xmm5, %xmm0'); emit('mulsd %xmm5, %xmm1')   # e S
            for n, off in ((2, 0), (3, 16)):                         # xr, xi: hi S/2 + e S
                emit('movsd %d(%s), %%xmm%d' % (off, ptr, n)); emit('mulsd %%xmm7, %%xmm%d' % n)
                emit('addsd %%xmm%d, %%xmm%d' % (n - 2, n))
            emit('mulsd %xmm2, %xmm2'); emit('mulsd %xmm3, %xmm3'); emit('addsd %xmm3, %xmm2')
            emit('ucomisd %xmm2, %xmm6'); emit('jbe %df' % out)      # not 4 S^2 > mag: escaped, or NaN
            # m at the end restarts whether or not the test below would: first, since Z_Last is
            # read from TDeepReference::End, not from its pair
            end = 700 + 10 * copy + j
            emit('cmpq %s, %s' % (END, ptr)); emit('je %df' % end)
            emit('mulsd %xmm0, %xmm0'); emit('mulsd %xmm1, %xmm1'); emit('addsd %xmm1, %xmm0')
            emit('ucomisd %xmm0, %xmm2'); emit('jb %df' % restart)   # mag < e2 (neither NaN now)
            # The restarts, out of the loop: d := Z_m + d, then the step from Z_0.
            at, held = len(x.out), list(stack)
            emit('%d:' % restart)
            for part, off in ((R, 0), (I, 16)):
                load_pair(off, ptr, 'z'); fmul_half('z'); faddp(part, part)
            emit('%d:' % (end + 100))
            emit('xorl %s, %s' % (m, m)); emit('movq %s, %s' % (arg('z'), ptr))
            emit('jmp %db' % runs)
            stack[:] = held
            emit('%d:' % end)
            emit('movq %s, %%rax' % arg('end'))
            for part, off in ((R, 0), (I, 16)):
                emit('fldt %d(%%rax)' % off); push('z'); faddp(part, part)
            emit('jmp %db' % (end + 100))
            restarts.extend(x.out[at:]); del x.out[at:]; stack[:] = held
            tested = 600 + 10 * copy + j
            emit('leal -1(%s), %%edx' % m); emit('testl $3, %edx'); emit('jnz %df' % tested)
            emit('shrl $2, %edx'); emit('cmpq %s, %%rdx' % arg('runs')); emit('jae %df' % tested)
            if doubles:
                # e2 < the run's radius: to the one skip of walk j, from copy 0's order
                if copy == 0: canonical[j] = list(layout)
                stub = 1000 + 10 * copy + j
                emit('ucomisd (%rdi,%rdx,8), %xmm0'); emit('jb %df' % stub)
                assert stack == layout, stack
                at = len(x.out)
                emit('%d:' % stub); x.reorder(canonical[j]); emit('jmp %df' % (1001 + 10 * 8 + j))
                restarts.extend(x.out[at:]); del x.out[at:]; stack[:] = layout
            else:
                # d2 on the x87 at a run's start only: the 80-bit radii hold where Up cannot
                fld(R, 'r2'); fmul_self('r2'); fld(I, 'i2'); fmul_self('i2'); faddp('r2', 'd2')
                emit('imulq $%d, %%rdx, %%rdx' % 110); emit('addq %rdi, %rdx')
                emit('fldt (%rdx)'); push('R2')
                emit('fcomip %%st(%d), %%st' % idx('d2')); pop()
                exits.append((outt, j, list(stack)))
                emit('ja %df' % outt)                                    # d2 < the shortest run's radius
                emit('fstp %st(0)'); pop()
            emit('%d:' % tested)
            while stack[0] in TEMPS: emit('fstp %st(0)'); pop()
            emit('%d:' % runs)
            # w = 2 Z + d; the last products take d's own registers
            load_pair(0, ptr, 'wr'); fadd(R, 'wr')
            load_pair(16, ptr, 'wi'); fadd(I, 'wi')
            fld(I, 'p2'); fmul('wi', 'p2')                            # di wi
            load_dc(j, 0, 'dcr'); fsubp('p2', 's')                    # dcr - di wi
            fld(R, 'p1'); fmul('wr', 'p1'); faddp('s', 'nr')          # dr wr + s
            fxch('wi'); fmulp(R, 'q2')                                # dr wi
            load_dc(j, 16, 'dci'); faddp('q2', 's2')                  # dci + dr wi
            fxch('wr'); fmulp(I, 'q1')                                # di wr
            fxch('s2'); faddp('q1', 'ni')                             # di wr + s2
            fxch('nr'); emit('fstl %s' % e_arg(j, 'r'))
            fxch('ni'); emit('fstl %s' % e_arg(j, 'i'))
            stack[stack.index('nr')] = R
            stack[stack.index('ni')] = I
            assert sorted(stack) == sorted(first), stack
            emit('incl %s' % m); emit('addq $32, %s' % ptr)
        copy += 1
        if stack in starts: break
        assert copy < 8, stack
    # The copies from the one this stack began with repeat.
    emit('jmp %db' % (300 + starts.index(stack)))
    x.out.extend(restarts)
    if doubles:
        held = list(stack)
        for j in range(2):
            stack[:] = canonical[j]
            skip_block(j, 100 + j, 1001 + 10 * 8 + j, 900 + j, canonical[j])
        stack[:] = held
    # A walk leaves with code j + 1: both walks' m and k, then d from wherever it stands.
    for out, j, layout in exits:
        emit('%d:' % out)
        emit('movl $%d, %s' % (j + 1, arg('code')))
        for w in range(2):
            emit('movq %s, %%rax' % arg('w%d' % w))
            # left counts down before a step: the walk that leaves has made k = limit - left,
            # the other its step after that, one more.
            emit('movl %s, %%edx' % arg('limit')); emit('subl %s, %%edx' % LEFT[w])
            if w != j: emit('incl %edx')
            emit('movl %%edx, %d(%%rax)' % WALK['k'])
            emit('movl %s, %d(%%rax)' % (M[w], WALK['m']))
        for n in layout:
            if n in TEMPS:
                emit('fstp %st(0)')
                continue
            emit('movq %s, %%rax' % arg('w%s' % n[1]))
            emit('fstpt %d(%%rax)' % WALK[n[0]])
        emit('jmp 20f')
    emit('20:')
    x.write()


def skip_ops(R, I, S, C, coff=0):
    """Skip over the run held as pairs at S, dc as pairs at coff(C), d = (R, I) on the stack,
    the operations Skip's, in its order: the new d is left in R and I. Eight registers at
    most, d's own among them."""
    RUN = dict(ar=0, ai=16, br=32, bi=48, cr=64, ci=80, dr=96, di=112, er=128, ei=144)
    def co(name, new): load_pair(RUN[name], S, new)
    def dc(part, new): load_pair(coff + (0 if part == 'r' else 16), C, new)
    # ur = A_r + ((C_r dr - C_i di) + (D_r cr - D_i ci))
    co('cr', 'x'); fmul(R, 'x'); co('ci', 'y'); fmul(I, 'y'); x.fsubrp('x', 'x')
    co('dr', 'y'); dc('r', 'c'); fmulp('y', 'y'); co('di', 'z'); dc('i', 'c'); fmulp('z', 'z')
    x.fsubrp('y', 'y'); faddp('x', 'x'); co('ar', 'a'); faddp('x', 'ur')
    # ui = A_i + ((C_r di + C_i dr) + (D_r ci + D_i cr))
    co('cr', 'x'); fmul(I, 'x'); co('ci', 'y'); fmul(R, 'y'); faddp('x', 'x')
    co('dr', 'y'); dc('i', 'c'); fmulp('y', 'y'); co('di', 'z'); dc('r', 'c'); fmulp('z', 'z')
    faddp('y', 'y'); faddp('x', 'x'); co('ai', 'a'); faddp('x', 'ui')
    # vr = B_r + (E_r cr - E_i ci), vi = B_i + (E_r ci + E_i cr)
    co('er', 't'); dc('r', 'c'); fmulp('t', 't'); co('ei', 'u'); dc('i', 'c'); fmulp('u', 'u')
    x.fsubrp('t', 't'); co('br', 'b'); faddp('t', 'vr')
    co('er', 't'); dc('i', 'c'); fmulp('t', 't'); co('ei', 'u'); dc('r', 'c'); fmulp('u', 'u')
    faddp('t', 't'); co('bi', 'b'); faddp('t', 'vi')
    # pr = cr vr - ci vi, pi = cr vi + ci vr
    dc('r', 'a'); fmul('vr', 'a'); dc('i', 'b'); fmul('vi', 'b'); x.fsubrp('a', 'pr')
    dc('r', 'c'); fmulp('vi', 'p1'); dc('i', 'c'); fmulp('vr', 'p2'); fxch('p2'); faddp('p1', 'pi')
    # nr = (dr ur - di ui) + pr, ni = (dr ui + di ur) + pi
    fld(R, 'a'); fmul('ur', 'a'); fld(I, 'b'); fmul('ui', 'b'); x.fsubrp('a', 'a')
    faddp('pr', 'nr')
    fxch('ui'); fmulp(R, 'q1'); fxch('ur'); fmulp(I, 'q2'); fxch('q2'); faddp('q1', 'q')
    fxch('q'); faddp('pi', 'ni')
    stack[stack.index('nr')] = R
    stack[stack.index('ni')] = I


def skip_body():
    """SkipPairs: Skip over a run held as pairs, dc as pairs, d in st(0) and st(1), so that no
    value waits in a 10-byte stack slot."""
    stack[:] = ['dr', 'di']
    skip_ops('dr', 'di', '%[s]', '%[c]')
    assert sorted(stack) == ['di', 'dr'], stack
    fxch('dr')
    x.write()


if '--skip' in sys.argv[1:]:
    skip_body()
else:
    pair_body(DOUBLE)
