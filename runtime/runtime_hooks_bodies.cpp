// The game's translated functions behind the runtime's hooks. Linked only with the
// translated game, which defines them; other guests leave the hooks unreferenced.
#include "runtime/runtime_hooks.h"

void sub_000FA3D0(void);
void sub_001215B2(void);
void sub_001215A3(void);
void sub_00137530(void);
void sub_00137450(void);
void sub_002FBAE0(void);
void sub_00369B74(void);

extern const RuntimeHookBodies g_runtime_hook_bodies = {
    sub_000FA3D0, sub_001215B2, sub_001215A3, sub_00137530, sub_00137450, sub_002FBAE0, sub_00369B74,
};
