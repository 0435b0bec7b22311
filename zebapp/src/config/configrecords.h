/*
 * The configuration records; they live with the shared code, which uses them
 * too.
 */
#ifndef CONFIGRECORDS_H
#define CONFIGRECORDS_H

#include "cfgrecords.h"

#endif
