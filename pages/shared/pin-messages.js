// What the native PIN rule's refusal codes mean, as the pages show them.

const PinMessages = (() => {
  const PIN_POLICY_MESSAGES = [
    ['PIN_EMPTY', 'Saisissez un code PIN.'],
    ['PIN_TOO_SHORT', 'Le code PIN doit contenir au moins 6 caractères.'],
    ['PIN_TOO_LONG', 'Le code PIN ne peut pas dépasser 32 caractères.'],
    ['PIN_INVALID_CHARSET', 'Lettres et chiffres uniquement (pas d’espaces ni d’accents).'],
    ['PIN_TOO_WEAK', 'Code PIN trop faible. Choisissez un code moins prévisible.'],
  ];

  // The message for a refused PIN, from the refusal's text: the rule's own message when the text
  // names one of its codes, else the text as it is.
  function pinPolicyMessage(text) {
    for (const [code, message] of PIN_POLICY_MESSAGES) {
      if (text.includes(code)) return message;
    }
    return text;
  }

  return {
    pinPolicyMessage,
  };
})();
