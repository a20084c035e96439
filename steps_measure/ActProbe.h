// The record of the active probe step "actprobe".
#pragma once
#include <cstdint>

#include "steps/StepCommon.h"

struct ActProbeRecord {
    StepRecord head;
    char probe[32];          // the UUT contact wired to the probe's channel
    double aper;             // s, at least 0.002
    int32_t diam;            // marker size, pixels
    char bmpExt[16];         // the picture's extension, without the dot
    int32_t pictureSize;     // bytes of picture, 0 when none
    int32_t pictureLoaded;   // a picture was loaded, not yet counted as a change
    unsigned char* picture;  // the picture file's bytes (heap of the program)
    char* table;             // the contact table text, "name;y;x;" lines
};
