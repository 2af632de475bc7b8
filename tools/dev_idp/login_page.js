// The provider's sign-in page: a plain form, usable by a person in a browser and by a test's HTTP client.

export function escapeHtml(text) {
  return String(text ?? '').replace(/[&<>"']/g, (c) => ({
    '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;',
  })[c]);
}

function describe(expert) {
  const { name, preferred_username: user, email } = expert.claims;
  return [name, user, email].filter(Boolean).join(' · ');
}

export function loginPage({ uid, experts, login = '', error = '' }) {
  const options = experts.map((e) => `<li><code>${escapeHtml(e.id)}</code> — ${escapeHtml(describe(e))}</li>`).join('');
  return `<!DOCTYPE html>
<html lang="fr">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Connexion — Zentova</title>
<style>
  body { font-family: sans-serif; background: #0e1338; color: #0e1338; display: flex; justify-content: center; padding-top: 8vh; }
  main { background: #fff; border-radius: 12px; padding: 2em 2.5em; width: 26em; box-shadow: 0 8px 30px #0006; }
  h1 { margin-top: 0; font-size: 1.4em; }
  label { display: block; margin-top: 1em; font-weight: bold; }
  input { width: 100%; box-sizing: border-box; padding: .55em; margin-top: .3em; font-size: 1em; }
  button { margin-top: 1.5em; width: 100%; padding: .7em; background: #0e1338; color: #fff; border: 0; border-radius: 6px; font-size: 1em; cursor: pointer; }
  .error { color: #b00020; }
  .experts { font-size: .85em; color: #444; }
  a { color: #0e1338; }
</style>
</head>
<body>
<main>
<h1>Connexion expert</h1>
${error ? `<p class="error" role="alert">${escapeHtml(error)}</p>` : ''}
<form method="post" action="/realms/zentova/interaction/${escapeHtml(uid)}/login" autocomplete="off">
  <label for="login">Identifiant</label>
  <input id="login" name="login" value="${escapeHtml(login)}" autofocus required>
  <label for="password">Mot de passe</label>
  <input id="password" name="password" type="password" required>
  <button type="submit">Se connecter</button>
</form>
<p class="experts">Comptes de test :</p>
<ul class="experts">${options}</ul>
<p class="experts"><a href="/realms/zentova/interaction/${escapeHtml(uid)}/abort">Annuler</a></p>
</main>
</body>
</html>`;
}
