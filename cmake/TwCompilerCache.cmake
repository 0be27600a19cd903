# ccache where installed; paths are hashed relative to the source folder so
# several checkouts of the tree share one cache.
#
# The shared precompiled headers are built through cmake/pch-launcher.sh
# (TW_PCH_LAUNCHER, set on their carriers), which writes a checksum of what
# each header means beside it; CCACHE_PCH_EXTSUM has the cache hash that
# checksum instead of the whole header on every object that uses it. Entries
# of its own namespace: an entry made while the whole header was hashed
# names the header, not its checksum, and since the header itself comes out
# of the cache byte for byte it would go on matching, and being read whole,
# for good. The namespace also changes whenever entries of the old one cannot
# be trusted: several checkouts built while their sources were being edited
# can leave an entry whose recorded header is not the one the object was
# compiled from.
find_program(TW_CCACHE ccache)
if(TW_CCACHE)
  set(TW_CCACHE_ENV CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1
      CCACHE_PCH_EXTSUM=1 CCACHE_NAMESPACE=tw-pch-sum-2
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime)
  set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env ${TW_CCACHE_ENV} ${TW_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env ${TW_CCACHE_ENV} ${TW_CCACHE})
  set(TW_PCH_LAUNCHER ${CMAKE_COMMAND} -E env ${TW_CCACHE_ENV}
      bash ${CMAKE_CURRENT_LIST_DIR}/pch-launcher.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR} ${TW_CCACHE})
endif()
