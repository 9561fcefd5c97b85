// Soong's own soong_build main, built with the module types that Android.bp uses: importing these
// packages registers cc_library_shared, cc_defaults, cc_test and the stand-ins' llndk_library and
// toolchain_library.
package main

import (
	_ "android/soong/cc"
	_ "android/soong/genrule"
)
