# Deployment values: fixed into the program at build time, never read at run time.
set(ORLUNE_API_ORIGIN "https://api.orlune.app" CACHE STRING "HTTPS origin of the Orlune service (default apiBaseUrl)")
set(ORLUNE_UPDATER_ENDPOINT "https://download.orlune.app/latest/updater-{{target}}.json"
    CACHE STRING "Update manifest URL; {{target}} is replaced by the platform target")
# Throwaway development key; its secret half was discarded. Release builds pass their own.
set(ORLUNE_UPDATER_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNURDNTFEN0Y5ODk4OUYwMApSV1FBbjVpWWZ4M0ZYY2RQUUx4OHN0UXA2dGF5cVRvbTBkVXBDTHZ6aWxrb3hsek9ua2Nnc3I0Qwo="
    CACHE STRING "Base64 of the minisign public-key file that signs releases")
set(ORLUNE_DEV_SERVER OFF CACHE BOOL "Load the page from the development server on 127.0.0.1:1420")
