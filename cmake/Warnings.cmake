# Warnings every target of ours builds with; each one has caught a real mistake somewhere.
set(QUILLOMAR_WARNINGS
  -Wall -Wextra           # the common set
  -Wshadow                # a local hiding a global such as `image`
  -Wconversion            # silent narrowing, e.g. int to int16_t sizes
  -Wsign-conversion       # signed sizes widened into size_t
  -Wold-style-cast        # casts we can grep for
  -Wformat=2              # printf formats checked against their arguments
)
# A warning is a failed build in `make test` and CI, which turn this on. The release tree and the
# Debian package only warn: a newer compiler's new warning must not stop an install.
option(QUILLOMAR_WERROR "Treat warnings as errors" OFF)
if(QUILLOMAR_WERROR)
  list(APPEND QUILLOMAR_WARNINGS -Werror)
endif()
