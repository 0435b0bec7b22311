/* The table of modules linked into the emulated kernel. */
#ifndef EMU_BUILTIN_H
#define EMU_BUILTIN_H

#ifdef __cplusplus
extern "C" {
#endif

struct tstEmuBuiltinModule {
	const char *pszName;
	int (*pfnInit)(void);
	void (*pfnExit)(void);
};

/* ends with a NULL name */
extern const struct tstEmuBuiltinModule g_astEmuBuiltinModules[];

#ifdef __cplusplus
}
#endif

#endif
