# The big-number tests compare their longest values with GMP.
target_link_libraries(qxclasses_tests PRIVATE gmp)
