# Writes the SHA-256 digest of a model resource beside its copy in a bundle, as sha256sum writes
# it ("<digest>  <name>"), so the engine can tell a damaged model from the one that was built:
#   cmake -DMODEL=resources/Qosh.cnn -DOUTPUT=<bundle>/Contents/Resources/Qosh.cnn.sha256 -P model_digest.cmake
file(SHA256 "${MODEL}" digest)
get_filename_component(name "${MODEL}" NAME)
file(WRITE "${OUTPUT}" "${digest}  ${name}\n")
