# Warnings every target of ours builds with; each one has caught a real mistake somewhere.
set(QUILLOMAR_WARNINGS
  -Wall -Wextra           # the common set
  -Wshadow                # a local hiding a global such as `image`
  -Wconversion            # silent narrowing, e.g. int to int16_t sizes
  -Wsign-conversion       # signed sizes widened into size_t
  -Wold-style-cast        # casts we can grep for
  -Wformat=2              # printf formats checked against their arguments
  -Werror                 # a warning is a failed build
)
