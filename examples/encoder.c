/* An encoder: one stream context for stream 0 of channel 0, frames at 30 a
 * second, each encode request set up with the frame's own capture time, and
 * at the end the frame the simulated camera composed, written as PNG.
 *
 *   cc -std=c11 encoder.c $(pkg-config --cflags --libs zanthe-encoder camsim) -o encoder
 *   ./encoder [FRAMES] [FRAME.png]
 *
 * Linked with the simulated camera (for its PNG), it needs no LD_PRELOAD.  It
 * shows what clients placed in the stream, e.g. after
 *   zanthectl init && zanthectl stream add 0
 *   zanthectl text --stream 0 --at 0.05,0.9 --normalised --visible "%H:%M:%S"
 */
#define _POSIX_C_SOURCE 200809L
#include <camsim.h>
#include <phrasemill.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <zanthe.h>

enum { CHANNEL = 0, STREAM = 0, WIDTH = 1920, HEIGHT = 1080, FRAMES_PER_SECOND = 30 };

/* The capture time of frame `n`: a camera stamps every frame when its sensor
 * delivers it; here the frames follow the first one 1/30 s apart. */
static struct timeval frame_time(struct timeval first, int n) {
    const long long us = (long long)first.tv_usec + (long long)n * 1000000 / FRAMES_PER_SECOND;
    struct timeval t = {first.tv_sec + (time_t)(us / 1000000), (suseconds_t)(us % 1000000)};
    return t;
}

/* Sleeps until `n` frame periods after `start`. */
static void wait_for_frame(struct timespec start, int n) {
    const long long ns = (long long)start.tv_nsec + (long long)n * 1000000000 / FRAMES_PER_SECOND;
    struct timespec due = {start.tv_sec + (time_t)(ns / 1000000000), (long)(ns % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, NULL) != 0) {
    }
}

/* Sets up `frames` encode requests at 30 a second; returns the number of
 * refreshes of the stream's overlays, or -1 when a set-up failed. */
static int encode(overlay_stream_context *context, int frames) {
    phrasemill_context *formatter = phrasemill_init(NULL); /* expands "%H:%M:%S" and the like */
    if (formatter == NULL) {
        fprintf(stderr, "encoder: phrasemill_init failed\n");
        return -1;
    }
    /* Zeroed for the new context, whose versions start afresh: a request last
     * set up with another context could carry the version this one reaches. */
    overlay_encode_request request;
    memset(&request, 0, sizeof request);
    struct timeval first;
    gettimeofday(&first, NULL);
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    int refreshes = 0;
    for (int n = 0; n < frames && refreshes >= 0; ++n) {
        wait_for_frame(start, n);
        const struct timeval captured = frame_time(first, n);
        const text_modifier_args args = {formatter, &captured};
        const uint32_t version = context->version;
        if (overlay_setup_in_encreq(context, &request, &args) != 0) {
            fprintf(stderr, "encoder: overlay_setup_in_encreq failed at frame %d\n", n);
            refreshes = -1;
        } else if (context->version != version) {
            ++refreshes; /* the registry changed: the stream's overlays were made anew */
        }
        /* ... here the encoder encodes the frame with its request ... */
    }
    phrasemill_exit(formatter);
    return refreshes;
}

int main(int argc, char **argv) {
    const int frames = argc > 1 ? atoi(argv[1]) : 90;
    const char *png = argc > 2 ? argv[2] : "frame.png";
    if (argc > 3 || frames < 1 || frames > 108000) {
        fprintf(stderr, "usage: encoder [FRAMES 1..108000] [FRAME.png]\n");
        return 2;
    }
    /* The registry is made by the camera's set-up process (on a PC:
     * zanthectl init, zanthectl stream add 0); the encoder only reads it. */
    if (!overlay_table_exists()) {
        fprintf(stderr, "encoder: no overlay registry; make one with \"zanthectl init\"\n");
        return 1;
    }
    overlay_stream_context *context = overlay_stream_context_create(
        overlay_get_channel_fd(CHANNEL), CHANNEL, STREAM, 2 /* buffer depth */, WIDTH, HEIGHT,
        WIDTH, HEIGHT /* scalable pictures: no bound beyond the stream */,
        OVERLAY_FILTER_IMAGES | OVERLAY_FILTER_TEXT | OVERLAY_FILTER_RAW);
    if (context == NULL) {
        fprintf(stderr, "encoder: overlay_stream_context_create failed\n");
        return 1;
    }
    const int refreshes = encode(context, frames);
    int shown = 0;
    for (int slot = 0; slot < OVERLAY_HANDLE_ARRAY_SIZE; ++slot) {
        shown += overlay_stream_context_get_overlay_info(context->local_overlays, slot).type != 0;
    }
    /* The frame as the simulated camera composes it, before the context
     * takes the stream's overlays away again. */
    const int written = refreshes >= 0 ? camsim_snapshot(CHANNEL, STREAM, WIDTH, HEIGHT, png) : -1;
    overlay_stream_context_destroy(context);
    if (refreshes < 0) {
        return 1;
    }
    printf("stream %d: %d frames at %d a second, %d refresh%s, %d overlay%s\n", STREAM, frames,
           FRAMES_PER_SECOND, refreshes, refreshes == 1 ? "" : "es", shown, shown == 1 ? "" : "s");
    if (written != 0) {
        perror("encoder: camsim_snapshot");
        return 1;
    }
    printf("wrote %s (%dx%d)\n", png, WIDTH, HEIGHT);
    return 0;
}
