/*
 * refclock_timemod - the appliance's time module as a reference clock
 * (clock type 250, pseudo address 127.127.250.UNIT, device /dev/timemod_UNIT).
 *
 * The time thread writes samples (offset, stratum, state) into the module;
 * this driver takes readings out of it. Once a second it announces itself
 * with an ioctl, asks poll() whether a reading is ready and reads one
 * 18-byte reading, all little-endian:
 *
 *   int32 reference seconds, int32 reference microseconds,
 *   int32 receive seconds,   int32 receive microseconds,
 *   uint8 stratum, uint8 state
 *
 * The pair (reference, receive) is one sample of the median filter. The
 * stratum byte becomes the clock's stratum (so ntpd runs one above it);
 * 16 means no usable sample. The state byte is the leap status:
 * 0 none, 1 a second is inserted, 2 a second is deleted, 3 not synchronised.
 * At every poll the newest stratum and state of the interval count.
 */
#include "config.h"
#include "ntp.h"
#include "ntpd.h"
#include "ntp_refclock.h"
#include "ntp_stdlib.h"
#include "timespecops.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#define PRECISION	(-20)		/* about 1 us */
#define REFID		"DCF"
#define NAME		"TIMEMOD"
#define DESCRIPTION	"Appliance time module reference clock"
#define DEVICE_FMT	"/dev/timemod_%d"
#define READING_LEN	18
#define ANNOUNCE_CMD	1		/* any command arms the next poll */
#define REOPEN_SECS	10		/* retry of a device that failed */
#define STATE_NOSYNC	3

struct timemodunit {
	int	fd;
	char	device[32];
	uptime_t	nextopen;	/* current_time of the next open try */
	bool	openlogged;	/* a failed open was logged */
	bool	fresh;		/* a reading arrived since the last poll */
	uint8_t	stratum;	/* of the newest reading */
	uint8_t	state;		/* of the newest reading */
	unsigned long	readings;
	unsigned long	unusable;
};

static	bool	timemod_start	(int, struct peer *);
static	void	timemod_shutdown(struct refclockproc *);
static	void	timemod_poll	(int, struct peer *);
static	void	timemod_timer	(int, struct peer *);

struct refclock refclock_timemod = {
	NAME,			/* basename of driver */
	timemod_start,		/* start up driver */
	timemod_shutdown,	/* shut down driver */
	timemod_poll,		/* transmit poll message */
	NULL,			/* not used */
	NULL,			/* initialize driver */
	timemod_timer,		/* once a second */
};

static int32_t
get_le32(const uint8_t *p)
{
	return (int32_t)((uint32_t)p[0] | ((uint32_t)p[1] << 8) |
			 ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24));
}

static uint8_t
leap_of_state(uint8_t state)
{
	switch (state) {
	case 0:
		return LEAP_NOWARNING;
	case 1:
		return LEAP_ADDSECOND;
	case 2:
		return LEAP_DELSECOND;
	default:
		return LEAP_NOTINSYNC;
	}
}

static void
timemod_open(struct peer *peer, struct timemodunit *up)
{
	up->fd = open(up->device, O_RDONLY | O_CLOEXEC);
	if (up->fd >= 0) {
		msyslog(LOG_INFO, "REFCLOCK: %s: %s open",
			refclock_name(peer), up->device);
		up->openlogged = false;
		return;
	}
	up->nextopen = current_time + REOPEN_SECS;
	if (!up->openlogged) {
		msyslog(LOG_ERR, "REFCLOCK: %s: cannot open %s: %s",
			refclock_name(peer), up->device, strerror(errno));
		up->openlogged = true;
	}
}

static bool
timemod_start(int unit, struct peer *peer)
{
	struct refclockproc * const pp = peer->procptr;
	struct timemodunit * const up = emalloc_zero(sizeof(*up));

	pp->unitptr = up;
	pp->io.fd = -1;
	pp->clockname = NAME;
	pp->clockdesc = DESCRIPTION;
	memcpy(&pp->refid, REFID, strlen(REFID));
	peer->precision = PRECISION;
	peer->sstclktype = CTL_SST_TS_LF;
	up->fd = -1;
	up->stratum = STRATUM_UNSPEC;
	up->state = STATE_NOSYNC;
	snprintf(up->device, sizeof(up->device), DEVICE_FMT, unit);
	/* A device that is not there yet is tried again from the timer:
	 * the association exists from the start either way. */
	timemod_open(peer, up);
	return true;
}

static void
timemod_shutdown(struct refclockproc *pp)
{
	struct timemodunit * const up = pp->unitptr;

	if (up != NULL) {
		if (up->fd >= 0)
			close(up->fd);
		free(up);
		pp->unitptr = NULL;
	}
}

/* The device failed: close it and try again later. */
static void
timemod_fail(struct peer *peer, struct timemodunit *up, const char *what)
{
	msyslog(LOG_ERR, "REFCLOCK: %s: %s %s: %s", refclock_name(peer),
		what, up->device, strerror(errno));
	refclock_report(peer, CEVNT_FAULT);
	close(up->fd);
	up->fd = -1;
	up->nextopen = current_time + REOPEN_SECS;
}

/*
 * The clock withdraws (stratum 16 or not synchronised): it gives no samples
 * and ntpd stops following it at once, not at the next newer sample of
 * another source (clock_withdrawn: a network server takes over, or ntpd is
 * unsynchronised).
 */
static void
timemod_withdraw(struct peer *peer)
{
	struct refclockproc * const pp = peer->procptr;

	pp->leap = LEAP_NOTINSYNC;
	pp->codeproc = pp->coderecv;
	peer->stratum = STRATUM_UNSPEC;
	refclock_receive(peer);
	clock_withdrawn(peer);
}

static void
timemod_timer(int unit, struct peer *peer)
{
	struct refclockproc * const pp = peer->procptr;
	struct timemodunit * const up = pp->unitptr;
	uint8_t buf[READING_LEN];
	struct pollfd pfd;
	struct timespec tsref, tsrec;
	int32_t refus, recus;
	int arg = 0;
	ssize_t n;

	UNUSED_ARG(unit);
	if (up->fd < 0) {
		if (current_time < up->nextopen)
			return;
		timemod_open(peer, up);
		if (up->fd < 0)
			return;
	}
	/* Announce, wait until readable, read one reading. */
	if (ioctl(up->fd, ANNOUNCE_CMD, &arg) < 0) {
		timemod_fail(peer, up, "ioctl on");
		return;
	}
	pfd.fd = up->fd;
	pfd.events = POLLIN;
	pfd.revents = 0;
	n = poll(&pfd, 1, 0);
	if (n < 0) {
		if (errno != EINTR)
			timemod_fail(peer, up, "poll on");
		return;
	}
	if (n == 0 || !(pfd.revents & POLLIN))
		return;
	n = read(up->fd, buf, sizeof(buf));
	if (n < 0) {
		if (errno != EINTR)
			timemod_fail(peer, up, "read from");
		return;
	}
	if (n == 0)
		return;		/* the sample was taken back meanwhile */
	if (n != READING_LEN) {
		pp->baddata++;
		refclock_report(peer, CEVNT_BADREPLY);
		return;
	}
	refus = get_le32(buf + 4);
	recus = get_le32(buf + 12);
	if (refus < 0 || refus > 999999 || recus < 0 || recus > 999999) {
		pp->baddata++;
		refclock_report(peer, CEVNT_BADREPLY);
		return;
	}
	up->readings++;
	up->fresh = true;
	up->stratum = buf[16];
	up->state = buf[17];
	pp->lencode = snprintf(pp->a_lastcode, sizeof(pp->a_lastcode),
			       "%ld.%06ld %ld.%06ld %u %u",
			       (long)get_le32(buf), (long)refus,
			       (long)get_le32(buf + 8), (long)recus,
			       up->stratum, up->state);
	if (up->stratum >= STRATUM_UNSPEC || up->state == STATE_NOSYNC) {
		up->unusable++;
		/* Withdrawn: no samples; a clock that counted leaves now
		 * rather than at its next poll. */
		if (peer->leap != LEAP_NOTINSYNC)
			timemod_withdraw(peer);
		return;
	}
	tsref.tv_sec = get_le32(buf);
	tsref.tv_nsec = (long)refus * 1000;
	tsrec.tv_sec = get_le32(buf + 8);
	tsrec.tv_nsec = (long)recus * 1000;
	pp->lastref = tspec_stamp_to_lfp(tsref);
	refclock_process_offset(pp, pp->lastref, tspec_stamp_to_lfp(tsrec),
				pp->fudgetime1);
}

static void
timemod_poll(int unit, struct peer *peer)
{
	struct refclockproc * const pp = peer->procptr;
	struct timemodunit * const up = pp->unitptr;

	UNUSED_ARG(unit);
	pp->polls++;
	if (!up->fresh) {
		pp->noreply++;
		refclock_report(peer, CEVNT_TIMEOUT);
		return;
	}
	up->fresh = false;
	if (up->stratum >= STRATUM_UNSPEC || up->state == STATE_NOSYNC) {
		/* No usable time: ntpd drops the clock and follows others. */
		timemod_withdraw(peer);
		refclock_report(peer, CEVNT_PROP);
		return;
	}
	if (pp->coderecv == pp->codeproc) {
		refclock_report(peer, CEVNT_TIMEOUT);
		return;
	}
	pp->stratum = up->stratum;
	peer->stratum = up->stratum;
	pp->leap = leap_of_state(up->state);
	refclock_receive(peer);
	record_clock_stats(peer, pp->a_lastcode);
	refclock_report(peer, CEVNT_NOMINAL);
}
