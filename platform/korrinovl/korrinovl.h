/*
 * libkorrinovl: conversion of colours into the camera driver's palette form.
 *
 * A palette entry of the driver holds three colour components and two alpha
 * terms.  The components are full-range BT.601 Y, Cb and Cr of the colour
 * (see korrinovl.c for the exact arithmetic); the alpha terms are the colour's
 * alpha for the luma plane and for the chroma plane (equal on this platform).
 */
#ifndef KORRINOVL_H
#define KORRINOVL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Converts one colour.  Result: byte 0 Y, byte 1 Cb, byte 2 Cr, bits 24..31
 * zero, bits 32..47 the luma alpha term, bits 48..63 the chroma alpha term
 * (each 0..255).
 */
uint64_t korrinovl_palette_from_rgba(uint8_t alpha, uint8_t red, uint8_t green, uint8_t blue);

/*
 * The inverse, for tools that show palette colours: rebuilds the ARGB word
 * (alpha in bits 24..31) from the components and the luma alpha term of a
 * palette entry.  Exact up to rounding (each channel within 1).
 */
uint32_t korrinovl_palette_to_argb(uint8_t y, uint8_t cb, uint8_t cr, uint16_t alpha);

#ifdef __cplusplus
}
#endif

#endif /* KORRINOVL_H */
