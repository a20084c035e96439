/* The indexes of the stand-in's counters, apart from its driver's calls:
 * a program that declares the main unit's calls of its own (the system's
 * hardware header) reads the counters file with these alone. */
#ifndef VQ6483SIM_COUNTERS_H
#define VQ6483SIM_COUNTERS_H

/* Indexes of the counters of vq6483sim_counters. */
#define VQ6483SIM_RELAY_OPS 0     /* relays that changed state */
#define VQ6483SIM_RELAY_CLOSES 1
#define VQ6483SIM_RELAY_OPENS 2
#define VQ6483SIM_CONNECTS 3      /* vq6483_do_connect calls */
#define VQ6483SIM_MEASUREMENTS 4  /* meter readings */
#define VQ6483SIM_CALLS 5         /* driver calls on the session */
#define VQ6483SIM_MAX_CLOSED 6    /* most point relays closed at once */
#define VQ6483SIM_MAX_CLOSED_MODULE 7  /* most point relays closed at once in one module */
#define VQ6483SIM_SIM_TIME_US 8   /* simulated time the unit was busy, microseconds */
#define VQ6483SIM_HV_ONS 9        /* vq6483_OnU calls that switched the test voltage on */
#define VQ6483SIM_HV_OFFS 10      /* switch-offs of a test voltage that was on (also by an interlock) */
#define VQ6483SIM_HV_ON 11        /* 1 while the test source is on (not yet vq6483_OffU), read as it stands */
#define VQ6483SIM_HOT_SWITCHES 12 /* relays moved or the mode changed while the test voltage was on */
#define VQ6483SIM_OPEN_READINGS 13 /* resistance readings with an INTERMITTENT contact open on the measured path */
#define VQ6483SIM_HV_PRIZ 14     /* 1 while the source is engaged in the dielectric-strength mode, read as it stands */
#define VQ6483SIM_STALLS 15       /* calls that stalled (STALL), counted and mirrored as the stall begins */
#define VQ6483SIM_HV_OFF_AT_US 16 /* when the source was last disengaged: CLOCK_MONOTONIC, microseconds */
#define VQ6483SIM_COUNTER_COUNT 17

#endif
