# The subsystems in dependency order. This is the one list: the top-level build adds
# src/<name> from it, tests/ and bench/ add their <name> folders from it, and the
# include-order check (IncludeOrder.cmake) holds every source file to it. A subsystem may
# include only itself and the ones before it; its library links exactly the ones it names.
# A new subsystem goes here, in order, before its folder builds.
set(VEXA_SUBSYSTEMS base engine core vfs http asset subpackage net hotfix ui sdk game lua app)
