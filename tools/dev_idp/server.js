// Local OpenID Connect provider for development and tests.
//
//   node server.js [--port 47081] [--access-token-ttl 600] [--password expert] [--data-dir DIR]
//
// The same settings can come from the environment: DEV_IDP_PORT, DEV_IDP_ACCESS_TOKEN_TTL,
// DEV_IDP_PASSWORD, DEV_IDP_DATA_DIR. It listens on 127.0.0.1 only; the issuer is
// http://127.0.0.1:<port>/realms/zentova. Its signing and cookie keys, sessions, grants and refresh tokens
// live in the data folder (default ~/.local/share/zentova_dev_idp), so that a restart keeps the tokens it
// issued valid; delete the folder to start afresh.

import crypto from 'node:crypto';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';

import Provider from 'oidc-provider';

import { fileAdapter, loadKeys, openDataFolder } from './data_folder.js';
import { EXPERTS, findExpert } from './experts.js';
import { escapeHtml, loginPage } from './login_page.js';

const REALM_PATH = '/realms/zentova';
const HOST = '127.0.0.1';

function settings() {
  const { values } = parseArgs({
    options: {
      port: { type: 'string' },
      'access-token-ttl': { type: 'string' },
      password: { type: 'string' },
      'data-dir': { type: 'string' },
    },
  });
  const dataHome = process.env.XDG_DATA_HOME || path.join(os.homedir(), '.local', 'share');
  const dataDir = values['data-dir'] ?? process.env.DEV_IDP_DATA_DIR ?? path.join(dataHome, 'zentova_dev_idp');
  const port = Number(values.port ?? process.env.DEV_IDP_PORT ?? 47081);
  const ttl = Number(values['access-token-ttl'] ?? process.env.DEV_IDP_ACCESS_TOKEN_TTL ?? 600);
  const password = values.password ?? process.env.DEV_IDP_PASSWORD ?? 'expert';
  if (!Number.isInteger(port) || port < 1 || port > 65535) throw new Error(`invalid port: ${values.port}`);
  if (!Number.isInteger(ttl) || ttl < 1) throw new Error('invalid access-token lifetime');
  return { port, ttl, password, dataDir };
}

function providerConfiguration({ port, ttl }, keys, Adapter) {
  const apiResource = `http://${HOST}:${port}${REALM_PATH}/api`;
  return {
    clients: [{
      client_id: 'appli-mobile',
      application_type: 'native',
      token_endpoint_auth_method: 'none',
      grant_types: ['authorization_code', 'refresh_token'],
      response_types: ['code'],
      redirect_uris: ['com.zentovamobile:/oauthredirect'],
    }],
    adapter: Adapter,
    jwks: keys.jwks,
    cookies: { keys: keys.cookieKeys },
    scopes: ['openid', 'profile', 'email', 'offline_access'],
    claims: {
      openid: ['sub'],
      profile: ['name', 'preferred_username', 'given_name', 'family_name'],
      email: ['email', 'email_verified'],
    },
    conformIdTokenClaims: false,
    allowOmittingSingleRegisteredRedirectUri: false,
    pkce: { required: () => true, methods: ['S256'] },
    findAccount: async (ctx, sub) => {
      const expert = findExpert(sub);
      if (!expert) return undefined;
      return { accountId: expert.id, claims: async () => ({ sub: expert.id, ...expert.claims }) };
    },
    // The API needs the expert's identity in the access token itself (the directory profile is
    // answered from it).
    extraTokenClaims: async (ctx, token) => {
      const expert = findExpert(token.accountId);
      return expert ? { ...expert.claims, job_title: expert.jobTitle } : undefined;
    },
    features: {
      devInteractions: { enabled: false },
      resourceIndicators: {
        enabled: true,
        defaultResource: () => apiResource,
        useGrantedResource: () => true,
        getResourceServerInfo: () => ({
          scope: 'openid profile email offline_access',
          audience: 'zentova-api',
          accessTokenTTL: ttl,
          accessTokenFormat: 'jwt',
          jwt: { sign: { alg: 'RS256' } },
        }),
      },
    },
    ttl: {
      AccessToken: ttl,
      AuthorizationCode: 120,
      IdToken: 3600,
      RefreshToken: 30 * 24 * 3600,
      Interaction: 3600,
      Session: 24 * 3600,
      Grant: 30 * 24 * 3600,
    },
    interactions: { url: (ctx, interaction) => `${REALM_PATH}/interaction/${interaction.uid}` },
    renderError: async (ctx, out) => {
      ctx.type = 'html';
      ctx.body = `<!DOCTYPE html><meta charset="utf-8"><title>Erreur</title><h1>Erreur</h1>`
        + `<p>${escapeHtml(out.error)}: ${escapeHtml(out.error_description ?? '')}</p>`;
    },
  };
}

async function readForm(req, limit = 16 * 1024) {
  let size = 0;
  const chunks = [];
  for await (const chunk of req) {
    size += chunk.length;
    if (size > limit) throw new Error('form too large');
    chunks.push(chunk);
  }
  return new URLSearchParams(Buffer.concat(chunks).toString('utf8'));
}

function send(res, status, html) {
  res.writeHead(status, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
  res.end(html);
}

// Grants what the authorization request asked for and resumes it; used for the consent prompt.
async function approve(provider, req, res, details) {
  const { prompt, params, session, grantId } = details;
  const grant = grantId
    ? await provider.Grant.find(grantId)
    : new provider.Grant({ accountId: session.accountId, clientId: params.client_id });
  if (prompt.details.missingOIDCScope) grant.addOIDCScope(prompt.details.missingOIDCScope.join(' '));
  if (prompt.details.missingOIDCClaims) grant.addOIDCClaims(prompt.details.missingOIDCClaims);
  for (const [indicator, scopes] of Object.entries(prompt.details.missingResourceScopes ?? {})) {
    grant.addResourceScope(indicator, scopes.join(' '));
  }
  const id = await grant.save();
  await provider.interactionFinished(req, res, { consent: { grantId: id } }, { mergeWithLastSubmission: true });
}

async function handleInteraction(provider, password, req, res, uid, action) {
  const details = await provider.interactionDetails(req, res);
  if (details.uid !== uid) return send(res, 400, 'Interaction inconnue');
  if (req.method === 'GET' && !action) {
    if (details.prompt.name === 'consent') return approve(provider, req, res, details);
    return send(res, 200, loginPage({ uid, experts: EXPERTS }));
  }
  if (req.method === 'POST' && action === 'login') {
    const form = await readForm(req);
    const login = (form.get('login') ?? '').trim();
    const expert = findExpert(login);
    const passwordOk = crypto.timingSafeEqual(
      crypto.createHash('sha256').update(form.get('password') ?? '').digest(),
      crypto.createHash('sha256').update(password).digest());
    if (!expert || !passwordOk) {
      return send(res, 401, loginPage({ uid, experts: EXPERTS, login, error: 'Identifiant ou mot de passe incorrect.' }));
    }
    return provider.interactionFinished(req, res, { login: { accountId: expert.id } }, { mergeWithLastSubmission: false });
  }
  if (req.method === 'GET' && action === 'abort') {
    return provider.interactionFinished(req, res, {
      error: 'access_denied', error_description: 'Connexion annulée par l’utilisateur',
    }, { mergeWithLastSubmission: false });
  }
  return send(res, 405, 'Méthode non prise en charge');
}

// The program asks for offline_access without prompt=consent; the provider would then drop the scope and
// issue no refresh token. Our only client is first-party, so consent is requested on its behalf and
// approved without a page (see approve()).
function withConsentPrompt(method, url) {
  const parsed = new URL(url, 'http://local');
  if (method !== 'GET' || parsed.pathname !== '/auth') return url;
  const scope = (parsed.searchParams.get('scope') ?? '').split(' ');
  const prompts = (parsed.searchParams.get('prompt') ?? '').split(' ').filter(Boolean);
  if (!scope.includes('offline_access') || prompts.includes('consent') || prompts.includes('none')) return url;
  parsed.searchParams.set('prompt', [...prompts, 'consent'].join(' '));
  return parsed.pathname + parsed.search;
}

function main() {
  const config = settings();
  const issuer = `http://${HOST}:${config.port}${REALM_PATH}`;
  const folder = openDataFolder(config.dataDir);
  const keys = loadKeys(folder);
  const provider = new Provider(issuer, providerConfiguration(config, keys, fileAdapter(folder)));

  const callback = provider.callback();
  const interaction = new RegExp(`^${REALM_PATH}/interaction/([A-Za-z0-9_-]+)(?:/(login|abort))?$`);

  const server = http.createServer(async (req, res) => {
    try {
      const path = new URL(req.url, issuer).pathname;
      if (path !== REALM_PATH && !path.startsWith(`${REALM_PATH}/`)) {
        send(res, 404, 'Introuvable');
        return;
      }
      // Mounted under the realm path: the provider reads the mount point from originalUrl.
      req.url = withConsentPrompt(req.method, req.url.slice(REALM_PATH.length) || '/');
      req.originalUrl = REALM_PATH + req.url;
      const match = interaction.exec(path);
      if (match) {
        await handleInteraction(provider, config.password, req, res, match[1], match[2]);
        return;
      }
      callback(req, res);
    } catch (error) {
      if (!res.headersSent) send(res, 400, `Requête refusée: ${escapeHtml(error.message)}`);
      else res.end();
    }
  });
  server.listen(config.port, HOST, () => {
    const { port } = server.address();
    console.log(`dev_idp: issuer http://${HOST}:${port}${REALM_PATH} (access tokens ${config.ttl} s)`);
    console.log(`dev_idp: data folder ${folder} (${keys.created ? 'new signing key' : 'signing key kept'})`);
  });
  const stop = () => server.close(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

main();
