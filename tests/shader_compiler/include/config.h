/* What the shader compiler's sources expect of the build. */
#define PACKAGE_NAME "vkd3d"
#define PACKAGE_STRING "vkd3d 1.14"
#define PACKAGE_VERSION "1.14"
#define PATH_MAX 1024
