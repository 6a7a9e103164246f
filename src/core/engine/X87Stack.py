# The x87 register stack as the engine's assembly generators track it: every value on it
# named, every instruction emitted with the st(i) its operands stand at then, so a generated
# body cannot address the wrong register. EngineKernelAsm.py and DeepPairAsm.py use it.
import sys


class X87:
    def __init__(self):
        self.out = []
        self.stack = []   # st(0) first

    def idx(self, n): return self.stack.index(n)
    def emit(self, s): self.out.append(s)
    def push(self, n):
        self.stack.insert(0, n); assert len(self.stack) <= 8, self.stack
    def pop(self): self.stack.pop(0)

    def fld(self, src, new): self.emit('fld %%st(%d)' % self.idx(src)); self.push(new)   # copy
    def fmul(self, other, new):   # st0 := st0 * st(i)
        self.emit('fmul %%st(%d), %%st' % self.idx(other)); self.stack[0] = new
    def fadd(self, other, new):   # st0 := st0 + st(i)
        self.emit('fadd %%st(%d), %%st' % self.idx(other)); self.stack[0] = new
    def fmul_into(self, target, new):   # st(i) := st(i) * st0
        i = self.idx(target); self.emit('fmul %%st, %%st(%d)' % i); self.stack[i] = new
    def faddp(self, target, new):   # st(i) := st(i) + st0, pop
        i = self.idx(target); self.emit('faddp %%st, %%st(%d)' % i); self.stack[i] = new; self.pop()
    def fmulp(self, target, new):   # st(i) := st(i) * st0, pop
        i = self.idx(target); self.emit('fmulp %%st, %%st(%d)' % i); self.stack[i] = new; self.pop()
    def fsubrp(self, target, new):   # GNU spelling: st(i) := st(i) - st0, pop
        i = self.idx(target); self.emit('fsubrp %%st, %%st(%d)' % i); self.stack[i] = new; self.pop()
    def fsubp(self, target, new):   # GNU spelling: st(i) := st0 - st(i), pop
        i = self.idx(target); self.emit('fsubp %%st, %%st(%d)' % i); self.stack[i] = new; self.pop()
    def fstp_into(self, target):   # st(i) := st0, pop: the new value of target
        i = self.idx(target); self.emit('fstp %%st(%d)' % i); self.pop()
    def fxch(self, n):
        i = self.idx(n)
        if i: self.emit('fxch %%st(%d)' % i); self.stack[0], self.stack[i] = self.stack[i], self.stack[0]
    def load_pair(self, hi, lo, new):   # new := hi + lo, two doubles in memory
        self.emit('fldl %s' % hi); self.push(new); self.emit('faddl %s' % lo)
    def reorder(self, order):   # fxch until the stack starts as `order`
        for pos, n in enumerate(order):
            if self.stack[pos] != n:
                self.fxch(n)
                if pos: self.emit('fxch %%st(%d)' % pos); self.stack[0], self.stack[pos] = self.stack[pos], self.stack[0]
        assert self.stack[:len(order)] == order, self.stack

    def write(self):   # as C string lines of an asm statement with named operands
        for s in self.out:
            sys.stdout.write('        "%s\\n\\t"\n' % s.replace('%', '%%').replace('%%[', '%['))
