/* The classic BPF program that lets only switch discovery frames through a packet socket:
 * LLDP (EtherType 0x88cc, any destination) and CDP (to 01:00:0c:cc:cc:cc, 802.3 length with
 * LLC/SNAP AA AA 03, organisation 00 00 0c, protocol 0x2000). Frames are seen as the kernel hands
 * them to a packet socket: an 802.1Q tag is already taken out, so offset 12 is the inner type.
 *
 * Plain C, shared by the capability helper and the program. */
#ifndef VORLINDE_DISCOVERY_FILTER_H
#define VORLINDE_DISCOVERY_FILTER_H

#include <linux/filter.h>

#define VL_DISCOVERY_FILTER_LENGTH 13

/* Accepted frames are kept whole (up to 256 KiB); everything else is dropped. */
static const struct sock_filter vl_discovery_filter[VL_DISCOVERY_FILTER_LENGTH] = {
    /* 0 */ BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 12),
    /* 1 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0x88cc, 10, 0),     /* LLDP: accept */
    /* 2 */ BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x0600, 8, 0),      /* a type, not a length: drop */
    /* 3 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 0),
    /* 4 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0x01000ccc, 0, 6),  /* destination 01:00:0c:cc:... */
    /* 5 */ BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 4),
    /* 6 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0xcccc, 0, 4),      /* ...:cc:cc */
    /* 7 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 14),
    /* 8 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0xaaaa0300, 0, 2),  /* LLC AA AA 03, OUI 00 .. */
    /* 9 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 18),
    /* 10 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0x000c2000, 1, 0), /* .. 00 0c, protocol 0x2000 */
    /* 11 */ BPF_STMT(BPF_RET | BPF_K, 0),
    /* 12 */ BPF_STMT(BPF_RET | BPF_K, 0x40000),
};

#endif
