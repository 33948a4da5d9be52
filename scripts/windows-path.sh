# Sourced by the scripts that start the program on a host folder.
# windows_path HOST_PATH: the path as the program reads it on drive Z:, the
# host's root, both under Wine and on the POSIX stand-in.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
