#!/usr/bin/python3
"""Makes the golden person mask of the segmentation test, once, with an
implementation that shares no code with the program's: the model file read
by a small FlatBuffer walker written here and every operator computed with
numpy in the most direct way (no speed tricks), from the picture with a
person that Debian's python3-skimage ships.

Usage (Debian's python3 with python3-numpy and python3-pil):
    /usr/bin/python3 make_golden_mask.py MODEL.tflite PICTURE.png OUT.png

The picture is read as RGB, squeezed to the network's 256 x 144 by bilinear
sampling with half-pixel centres, scaled to [0, 1]; the mask (1 = person) is
written as a 16-bit greyscale PNG (value * 65535).
"""
import struct
import sys

import numpy as np
from PIL import Image


class Table:
    def __init__(self, buf, pos):
        self.buf, self.pos = buf, pos
        vt = pos - struct.unpack_from('<i', buf, pos)[0]
        self.vt = vt
        self.vtsize = struct.unpack_from('<H', buf, vt)[0]

    def field(self, i):
        slot = 4 + 2 * i
        if slot >= self.vtsize:
            return None
        off = struct.unpack_from('<H', self.buf, self.vt + slot)[0]
        return self.pos + off if off else None

    def scalar(self, i, fmt, default=0):
        p = self.field(i)
        return struct.unpack_from('<' + fmt, self.buf, p)[0] if p is not None else default

    def ref(self, i):
        p = self.field(i)
        return None if p is None else p + struct.unpack_from('<I', self.buf, p)[0]

    def table(self, i):
        p = self.ref(i)
        return None if p is None else Table(self.buf, p)

    def vector(self, i):
        p = self.ref(i)
        if p is None:
            return 0, None
        return struct.unpack_from('<I', self.buf, p)[0], p + 4

    def ints(self, i):
        n, p = self.vector(i)
        return list(struct.unpack_from('<%di' % n, self.buf, p)) if n else []

    def raw(self, i):
        n, p = self.vector(i)
        return bytes(self.buf[p:p + n]) if n else b''

    def tables(self, i):
        n, p = self.vector(i)
        out = []
        for k in range(n):
            q = p + 4 * k
            out.append(Table(self.buf, q + struct.unpack_from('<I', self.buf, q)[0]))
        return out


def load(path):
    buf = open(path, 'rb').read()
    assert buf[4:8] == b'TFL3'
    model = Table(buf, struct.unpack_from('<I', buf, 0)[0])
    codes = []
    for c in model.tables(1):
        codes.append((max(c.scalar(0, 'b'), c.scalar(3, 'i')), c.raw(1).decode()))
    buffers = [b.raw(0) for b in model.tables(4)]
    graph = model.tables(2)[0]
    tensors = []
    for t in graph.tables(0):
        shape = t.ints(0)
        ttype = t.scalar(1, 'b')
        data = buffers[t.scalar(2, 'I')]
        value = None
        if data:
            dtype = {0: '<f4', 1: '<f2', 2: '<i4'}[ttype]
            value = np.frombuffer(data, dtype=dtype).reshape(shape)
        tensors.append({'shape': shape, 'value': value})
    ops = []
    for o in graph.tables(3):
        code, custom = codes[o.scalar(0, 'I')]
        ops.append({'code': code, 'custom': custom, 'in': o.ints(1), 'out': o.ints(2),
                    'options': o.table(4), 'custom_options': o.raw(5)})
    return tensors, ops, graph.ints(1)[0], graph.ints(2)[0]


def same_pad(size, k, s):
    out = -(-size // s)
    total = max((out - 1) * s + k - size, 0)
    return out, total // 2, total - total // 2


def conv(x, w, b, sh, sw, padding):
    # x: H W C; w: O kh kw I (model order)
    o, kh, kw, _ = w.shape
    if padding == 0:
        oh, pt, pb = same_pad(x.shape[0], kh, sh)
        ow, pl, pr = same_pad(x.shape[1], kw, sw)
    else:
        oh, pt, pb = (x.shape[0] - kh) // sh + 1, 0, 0
        ow, pl, pr = (x.shape[1] - kw) // sw + 1, 0, 0
    xp = np.pad(x, ((pt, pb + sh), (pl, pr + sw), (0, 0)))
    out = np.zeros((oh, ow, o), np.float64)
    for ky in range(kh):
        for kx in range(kw):
            patch = xp[ky:ky + oh * sh:sh, kx:kx + ow * sw:sw, :][:oh, :ow, :]
            out += np.einsum('hwi,oi->hwo', patch, w[:, ky, kx, :])
    return out + (b if b is not None else 0)


def depthwise(x, w, b, sh, sw, padding):
    _, kh, kw, c = w.shape
    if padding == 0:
        oh, pt, pb = same_pad(x.shape[0], kh, sh)
        ow, pl, pr = same_pad(x.shape[1], kw, sw)
    else:
        oh, pt, pb = (x.shape[0] - kh) // sh + 1, 0, 0
        ow, pl, pr = (x.shape[1] - kw) // sw + 1, 0, 0
    xp = np.pad(x, ((pt, pb + sh), (pl, pr + sw), (0, 0)))
    out = np.zeros((oh, ow, c), np.float64)
    for ky in range(kh):
        for kx in range(kw):
            out += xp[ky:ky + oh * sh:sh, kx:kx + ow * sw:sw, :][:oh, :ow, :] * w[0, ky, kx, :]
    return out + (b if b is not None else 0)


def transpose_conv(x, w, b, sh, sw):
    # Each input pixel writes one kh x kw block (stride = kernel here).
    o, kh, kw, _ = w.shape
    h, wd, _ = x.shape
    out = np.zeros((h * sh, wd * sw, o), np.float64)
    for ky in range(kh):
        for kx in range(kw):
            out[ky::sh, kx::sw, :] += np.einsum('hwi,oi->hwo', x, w[:, ky, kx, :])
    return out + b


def resize(x, oh, ow):
    h, w, _ = x.shape

    def taps(n_out, n_in):
        pos = (np.arange(n_out) + 0.5) * (n_in / n_out) - 0.5
        lo = np.maximum(np.floor(pos).astype(int), 0)
        hi = np.minimum(np.ceil(pos).astype(int), n_in - 1)
        return lo, hi, pos - lo

    ylo, yhi, fy = taps(oh, h)
    xlo, xhi, fx = taps(ow, w)
    fy = fy[:, None, None]
    fx = fx[None, :, None]
    tl, tr = x[ylo][:, xlo], x[ylo][:, xhi]
    bl, br = x[yhi][:, xlo], x[yhi][:, xhi]
    return tl * (1 - fy) * (1 - fx) + bl * fy * (1 - fx) + tr * (1 - fy) * fx + br * fy * fx


def run(tensors, ops, inp, outp, x):
    val = {inp: x}

    def get(i):
        if i in val:
            return val[i]
        v = tensors[i]['value']
        return None if v is None else v.astype(np.float64)

    for op in ops:
        c, ins, o = op['code'], op['in'], op['out'][0]
        opt = op['options']
        if c == 6:  # DEQUANTIZE
            val[o] = tensors[ins[0]]['value'].astype(np.float64)
        elif c == 3:  # CONV_2D
            assert opt.scalar(3, 'b') == 0
            val[o] = conv(get(ins[0])[0], get(ins[1]), get(ins[2]) if len(ins) > 2 else None,
                          opt.scalar(2, 'i'), opt.scalar(1, 'i'), opt.scalar(0, 'b'))[None]
        elif c == 4:  # DEPTHWISE_CONV_2D
            assert opt.scalar(4, 'b') == 0
            val[o] = depthwise(get(ins[0])[0], get(ins[1]), get(ins[2]) if len(ins) > 2 else None,
                               opt.scalar(2, 'i'), opt.scalar(1, 'i'), opt.scalar(0, 'b'))[None]
        elif c == 32:  # Convolution2DTransposeBias
            assert op['custom'] == 'Convolution2DTransposeBias'
            padding, sw, sh = struct.unpack('<3i', op['custom_options'])
            val[o] = transpose_conv(get(ins[0])[0], get(ins[1]), get(ins[2]), sh, sw)[None]
        elif c == 0:
            val[o] = get(ins[0]) + get(ins[1])
        elif c == 18:
            val[o] = get(ins[0]) * get(ins[1])
        elif c == 19:
            val[o] = np.maximum(get(ins[0]), 0)
        elif c == 117:
            v = get(ins[0])
            val[o] = v * np.clip(v + 3, 0, 6) / 6
        elif c == 14:
            val[o] = 1 / (1 + np.exp(-get(ins[0])))
        elif c == 40:
            axes = tuple(int(a) for a in tensors[ins[1]]['value'])
            val[o] = get(ins[0]).mean(axis=axes, keepdims=True)
        elif c == 23:
            assert opt.scalar(3, 'b') == 1 and opt.scalar(2, 'b') == 0
            oh, ow = (int(v) for v in tensors[ins[1]]['value'])
            val[o] = resize(get(ins[0])[0], oh, ow)[None]
        else:
            raise SystemExit('operator %d not handled' % c)
    return val[outp]


def main():
    model, picture, out = sys.argv[1:4]
    tensors, ops, inp, outp = load(model)
    _, h, w, _ = tensors[inp]['shape']
    rgb = np.asarray(Image.open(picture).convert('RGB'), np.float64)
    x = resize(rgb, h, w) / 255.0
    mask = run(tensors, ops, inp, outp, x[None])[0, :, :, 0]
    Image.fromarray(np.round(np.clip(mask, 0, 1) * 65535).astype(np.uint16)).save(out)
    print('mask %dx%d, mean %.4f' % (w, h, mask.mean()))


if __name__ == '__main__':
    main()
