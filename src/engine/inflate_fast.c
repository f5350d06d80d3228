/* The engine's inner inflate loop, in place of zlib's inflate_fast (inffast.c, compiled into the
 * images as zlib_inflate_fast). inflate() calls it while at least 6 input bytes and 258 output
 * bytes are left, in the LEN state, and takes over again where it stops; this loop decodes the
 * same symbols into the same output and stops on the same faults with the same messages, only
 * faster on a 64-bit machine:
 *
 * - the bit accumulator is refilled with one 8-byte load whenever fewer than 48 bits are left
 *   (enough for a whole length/distance pair, so nothing inside a pair refills); the bytes of
 *   the load beyond those counted as read sit above the valid bits, where the next load puts the
 *   same bytes again, and are masked off before the state goes back to zlib;
 * - table entries are read as one word, and the entry of the code after a match is looked up
 *   before the match is copied;
 * - a match whose source lies in this call's output at least 8 bytes back is copied 8 bytes at a
 *   time (it may write up to 7 bytes past its end, inside the output buffer and overwritten by
 *   what follows), a run (distance 1) is a memset.
 *
 * It runs only when at least 16 input bytes and 266 output bytes (a longest match and an 8-byte
 * overshoot) are left, and only on 64-bit little-endian builds; otherwise zlib's own loop does
 * the work. Matches that reach into zlib's window (the output of earlier calls) are copied as
 * zlib copies them. */
#include <stdint.h>
#include <string.h>

/* zlib's internal headers, in the order they need each other. */
/* clang-format off */
#include "zutil.h"
#include "inftrees.h"
#include "inflate.h"
#include "inffast.h"
/* clang-format on */

void ZLIB_INTERNAL zlib_inflate_fast(z_streamp strm, unsigned start);

#if UINTPTR_MAX == UINT64_MAX && defined(__BYTE_ORDER__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__

enum {
  kMinInput = 16,
  kOutputSlack = 258 + 8 /* a longest match and the overshoot of its last 8-byte copy */
};

static uint64_t Load64(const unsigned char* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}

/* A table entry as one word (op in the low byte, then bits, then val), so that its fields stay
   in registers. */
typedef char code_is_four_bytes[sizeof(code) == 4 ? 1 : -1];
static uint32_t Entry(const code* table, uint64_t index) {
  uint32_t e;
  memcpy(&e, table + index, 4);
  return e;
}
#define OP(e) ((e)&0xFF)
#define BITS(e) (((e) >> 8) & 0xFF)
#define VAL(e) ((e) >> 16)

void ZLIB_INTERNAL inflate_fast(z_streamp strm, unsigned start) {
  struct inflate_state FAR* state;
  const unsigned char *in, *in_end, *last;
  unsigned char *out, *beg, *out_end, *end;
  unsigned wsize, whave, wnext;
  unsigned char FAR* window;
  uint64_t hold;
  unsigned bits;
  const code *lcode, *dcode;
  uint64_t lmask, dmask;
  uint32_t here, next;
  unsigned op, len, dist;
  const unsigned char* from;

  if (strm->avail_in < kMinInput || strm->avail_out < kOutputSlack + 1) {
    zlib_inflate_fast(strm, start);
    return;
  }
  state = (struct inflate_state FAR*)strm->state;
  in = strm->next_in;
  in_end = in + strm->avail_in;
  last = in_end - 8; /* an 8-byte load at `in` stays inside the input while in < last */
  out = strm->next_out;
  beg = out - (start - strm->avail_out);
  out_end = out + strm->avail_out;
  end = out_end - kOutputSlack;
  wsize = state->wsize;
  whave = state->whave;
  wnext = state->wnext;
  window = state->window;
  hold = state->hold;
  bits = state->bits;
  lcode = state->lencode;
  dcode = state->distcode;
  lmask = ((uint64_t)1 << state->lenbits) - 1;
  dmask = ((uint64_t)1 << state->distbits) - 1;

  /* Each step starts with at least 48 bits in the accumulator and the table entry of its first
     code already looked up: the next step's entry is looked up before a match is copied. */
#define REFILL()                  \
  do {                            \
    if (bits < 48) {              \
      hold |= Load64(in) << bits; \
      in += (63 - bits) >> 3;     \
      bits |= 56;                 \
    }                             \
  } while (0)
  REFILL();
  here = Entry(lcode, hold & lmask);
  do {
  dolen:
    op = BITS(here);
    hold >>= op;
    bits -= op;
    op = OP(here);
    if (op == 0) { /* literal */
      *out++ = (unsigned char)VAL(here);
      REFILL();
      here = Entry(lcode, hold & lmask);
      continue;
    }
    if (op & 16) { /* length base */
      len = VAL(here);
      op &= 15; /* extra bits */
      len += (unsigned)hold & ((1U << op) - 1);
      hold >>= op;
      bits -= op;
      here = Entry(dcode, hold & dmask);
    dodist:
      op = BITS(here);
      hold >>= op;
      bits -= op;
      op = OP(here);
      if (op & 16) { /* distance base */
        dist = VAL(here);
        op &= 15; /* extra bits */
        dist += (unsigned)hold & ((1U << op) - 1);
        hold >>= op;
        bits -= op;
        REFILL();
        next = Entry(lcode, hold & lmask);
        op = (unsigned)(out - beg); /* the farthest back this call's output reaches */
        if (dist > op) {            /* from the window, as zlib copies it */
          op = dist - op;           /* distance back in the window */
          if (op > whave) {
            if (state->sane) {
              strm->msg = (char*)"invalid distance too far back";
              state->mode = BAD;
              break;
            }
          }
          from = window;
          if (wnext == 0) {
            from += wsize - op;
            if (op < len) {
              len -= op;
              do {
                *out++ = *from++;
              } while (--op);
              from = out - dist;
            }
          } else if (wnext < op) {
            from += wsize + wnext - op;
            op -= wnext;
            if (op < len) {
              len -= op;
              do {
                *out++ = *from++;
              } while (--op);
              from = window;
              if (wnext < len) {
                op = wnext;
                len -= op;
                do {
                  *out++ = *from++;
                } while (--op);
                from = out - dist;
              }
            }
          } else {
            from += wnext - op;
            if (op < len) {
              len -= op;
              do {
                *out++ = *from++;
              } while (--op);
              from = out - dist;
            }
          }
          while (len > 2) {
            *out++ = *from++;
            *out++ = *from++;
            *out++ = *from++;
            len -= 3;
          }
          if (len) {
            *out++ = *from++;
            if (len > 1) *out++ = *from++;
          }
        } else if (dist >= 8) { /* from this call's output, no overlap within 8 bytes */
          unsigned char* stop = out + len;
          from = out - dist;
          do {
            memcpy(out, from, 8);
            out += 8;
            from += 8;
          } while (out < stop);
          out = stop;
        } else if (dist == 1) { /* a run of one byte */
          memset(out, out[-1], len);
          out += len;
        } else {
          from = out - dist;
          do {
            *out++ = *from++;
          } while (--len);
        }
        here = next;
      } else if ((op & 64) == 0) { /* second-level distance code */
        here = Entry(dcode, VAL(here) + (hold & ((1U << op) - 1)));
        goto dodist;
      } else {
        strm->msg = (char*)"invalid distance code";
        state->mode = BAD;
        break;
      }
    } else if ((op & 64) == 0) { /* second-level length code */
      here = Entry(lcode, VAL(here) + (hold & ((1U << op) - 1)));
      goto dolen;
    } else if (op & 32) { /* end of block */
      state->mode = TYPE;
      break;
    } else {
      strm->msg = (char*)"invalid literal/length code";
      state->mode = BAD;
      break;
    }
  } while (in < last && out < end);
#undef REFILL

  /* Whole unused bytes go back to the input; what is left of the accumulator is fewer than 8
     valid bits, with everything loaded beyond them cleared. */
  len = bits >> 3;
  in -= len;
  bits -= len << 3;
  hold &= ((uint64_t)1 << bits) - 1;
  strm->next_in = (z_const unsigned char*)in;
  strm->next_out = out;
  strm->avail_in = (unsigned)(in_end - in);
  strm->avail_out = (unsigned)(out_end - out);
  state->hold = (unsigned long)hold;
  state->bits = bits;
}

#else

void ZLIB_INTERNAL inflate_fast(z_streamp strm, unsigned start) { zlib_inflate_fast(strm, start); }

#endif
