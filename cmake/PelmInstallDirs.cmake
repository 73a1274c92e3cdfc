# Where `cmake --install` puts Pelm's files under the prefix. The program finds its data folder relative to
# its own folder, so both come from here (the standard bin/ and share/ unless overridden).
include(GNUInstallDirs)

set(PELM_INSTALL_DATA_FOLDER "${CMAKE_INSTALL_DATADIR}/pelm")
set(PELM_INSTALL_FULL_DATA_FOLDER "${CMAKE_INSTALL_FULL_DATADIR}/pelm")
