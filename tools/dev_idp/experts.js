// Test experts of the local provider. Their identities differ on purpose: the program greets an expert by
// name, by user name or by e-mail, whichever the ID token carries first.
export const EXPERTS = [
  {
    id: 'jdupont',
    jobTitle: 'Expert automobile',
    claims: {
      name: 'Julien Dupont',
      given_name: 'Julien',
      family_name: 'Dupont',
      preferred_username: 'jdupont',
      email: 'julien.dupont@zentova.example',
      email_verified: true,
    },
  },
  {
    id: 'mlefebvre',
    jobTitle: 'Experte VGE',
    claims: {
      preferred_username: 'mlefebvre',
      email: 'marion.lefebvre@zentova.example',
      email_verified: true,
    },
  },
  {
    id: 'c.rousseau@zentova.example',
    claims: {
      email: 'c.rousseau@zentova.example',
      email_verified: false,
    },
  },
];

export function findExpert(login) {
  const wanted = String(login ?? '').trim().toLowerCase();
  return EXPERTS.find((e) => e.id === wanted
    || e.claims.preferred_username === wanted
    || e.claims.email === wanted);
}
