/*
 * System-wide constants of the shared data buffer (every program uses the
 * same values).
 */
#ifndef SHMCONST_H
#define SHMCONST_H

inline constexpr int CONFIG_SHM_KEY = 4911;      /* 0x132F */
inline constexpr int CONFIG_BUFFER_SIZE = 5520;  /* segment size and usable length */
inline constexpr int CONFIG_SEM_KEY = 101;       /* 0x65 */
inline constexpr int CONFIG_IPC_PERMS = 0666;    /* segment and semaphore */

#endif
