#!/usr/bin/env bash
# Stand-in for the user's default browser in the sign-in end-to-end test: it follows the identity
# provider's pages over HTTP, signs in on its login form, submits the forms a browser submits by itself,
# and hands the final redirect (our URL scheme) to xdg-open, as a browser does. It keeps its cookies
# between runs, like a browser's session. It writes what it did to browser.log beside itself, never the
# redirect itself (it carries the authorization code); the redirect goes to the file "redirect" for the
# test.
#
# Files beside it, written by the test, say what the person at the browser does:
#   login   the expert who signs in (default jdupont; password E2E_PASSWORD or "expert")
#   mode    "login" (default), "abort" (the login page's "Annuler" link), or "hold" (leaves the login page
#           open: the authorization URL goes to the file "held", for the test to finish later)
set -u
dir="$(cd "$(dirname "$0")" && pwd)"
log="$dir/browser.log"
jar="$dir/cookies"
page="$dir/page.html"
headers="$dir/headers"
login="$(cat "$dir/login" 2>/dev/null || echo jdupont)"
mode="$(cat "$dir/mode" 2>/dev/null || echo login)"
password="${E2E_PASSWORD:-expert}"

url="$1"
origin="$(printf '%s' "$url" | sed -E 's#^(https?://[^/]+).*#\1#')"
prompt="$(printf '%s' "$url" | grep -o '[?&]prompt=[^&]*' | sed -E 's/^.prompt=//')"
echo "browser: opened the provider's authorization page (prompt=${prompt:-none}, mode $mode)" >>"$log"
if [ "$mode" = hold ]; then
    printf '%s\n' "$url" >"$dir/held"
    echo "browser: the login page stays open" >>"$log"
    exit 0
fi

absolute() {
    case "$1" in
    http://* | https://*) printf '%s' "$1" ;;
    *) printf '%s%s' "$origin" "$1" ;;
    esac
}

method=GET
form=()
for step in $(seq 1 20); do
    if [ "$method" = POST ]; then
        curl -s -b "$jar" -c "$jar" -D "$headers" -o "$page" "${form[@]}" "$url"
    else
        curl -s -b "$jar" -c "$jar" -D "$headers" -o "$page" "$url"
    fi
    status="$(head -n1 "$headers" | awk '{print $2}')"
    location="$(grep -i '^location:' "$headers" | tail -n1 | sed -E 's/^[Ll]ocation:[[:space:]]*//' | tr -d '\r')"
    echo "browser: step $step $method HTTP $status" >>"$log"
    method=GET
    if [ -n "$location" ]; then
        case "$location" in
        [Cc][Oo][Mm].[Zz][Ee][Nn][Tt][Oo][Vv][Aa][Mm][Oo][Bb][Ii][Ll][Ee]:*)
            printf '%s\n' "$location" >"$dir/redirect"
            xdg-open "$location" >>"$log" 2>&1
            echo "browser: xdg-open exit $?" >>"$log"
            exit 0
            ;;
        esac
        url="$(absolute "$location")"
        continue
    fi
    action="$(grep -o 'action="[^"]*"' "$page" | head -n1 | sed -E 's/^action="([^"]*)"$/\1/')"
    if [ -z "$action" ]; then
        echo "browser: stuck (HTTP $status)" >>"$log"
        exit 1
    fi
    if grep -q 'name="login"' "$page"; then
        if [ "$mode" = abort ]; then
            abort="$(grep -o 'href="[^"]*/abort"' "$page" | head -n1 | sed -E 's/^href="([^"]*)"$/\1/')"
            echo "browser: clicked the login page's cancel link" >>"$log"
            url="$(absolute "$abort")"
            continue
        fi
        echo "browser: signed in on the login page" >>"$log"
        form=(--data-urlencode "login=$login" --data-urlencode "password=$password")
    else
        # A form the page submits by itself (the provider ends the previous expert's session that way).
        form=()
        while read -r field; do
            name="$(printf '%s' "$field" | sed -E 's/.*name="([^"]*)".*/\1/')"
            value="$(printf '%s' "$field" | sed -E 's/.*value="([^"]*)".*/\1/')"
            form+=(--data-urlencode "$name=$value")
        done < <(grep -o '<input type="hidden" name="[^"]*" value="[^"]*"' "$page")
        echo "browser: submitted a form of the page" >>"$log"
    fi
    url="$(absolute "$action")"
    method=POST
done
echo "browser: too many steps" >>"$log"
exit 1
