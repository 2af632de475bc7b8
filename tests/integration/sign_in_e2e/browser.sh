#!/usr/bin/env bash
# Stand-in for the user's default browser in the sign-in end-to-end test: it follows the identity
# provider's pages over HTTP, signs in on its login form, and hands the final redirect (our URL scheme) to
# xdg-open, as a browser does. It writes what it did to browser.log beside itself, never the redirect
# itself (it carries the authorization code); the redirect goes to the file "redirect" for the test.
set -u
dir="$(cd "$(dirname "$0")" && pwd)"
log="$dir/browser.log"
jar="$dir/cookies"
page="$dir/page.html"
headers="$dir/headers"
login="${E2E_LOGIN:-jdupont}"
password="${E2E_PASSWORD:-expert}"

url="$1"
origin="$(printf '%s' "$url" | sed -E 's#^(https?://[^/]+).*#\1#')"
method=GET
echo "browser: opened the provider's authorization page" >>"$log"
for step in $(seq 1 20); do
    if [ "$method" = POST ]; then
        curl -s -b "$jar" -c "$jar" -D "$headers" -o "$page" --data-urlencode "login=$login" \
            --data-urlencode "password=$password" "$url"
    else
        curl -s -b "$jar" -c "$jar" -D "$headers" -o "$page" "$url"
    fi
    status="$(head -n1 "$headers" | awk '{print $2}')"
    location="$(grep -i '^location:' "$headers" | tail -n1 | sed -E 's/^[Ll]ocation:[[:space:]]*//' | tr -d '\r')"
    echo "browser: step $step $method HTTP $status" >>"$log"
    if [ -n "$location" ]; then
        case "$location" in
        [Cc][Oo][Mm].[Zz][Ee][Nn][Tt][Oo][Vv][Aa][Mm][Oo][Bb][Ii][Ll][Ee]:*)
            printf '%s\n' "$location" >"$dir/redirect"
            xdg-open "$location" >>"$log" 2>&1
            echo "browser: xdg-open exit $?" >>"$log"
            exit 0
            ;;
        /*) url="$origin$location" ;;
        *) url="$location" ;;
        esac
        method=GET
        continue
    fi
    action="$(grep -o 'action="[^"]*"' "$page" | head -n1 | sed -E 's/^action="([^"]*)"$/\1/')"
    if [ -n "$action" ] && [ "$method" = GET ]; then
        url="$origin$action"
        method=POST
        continue
    fi
    echo "browser: stuck (HTTP $status)" >>"$log"
    exit 1
done
echo "browser: too many steps" >>"$log"
exit 1
