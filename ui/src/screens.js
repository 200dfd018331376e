// The screens that PanelRoot switches to besides the practice screen. A view
// whose screen is not listed here shows nothing until its screen is added;
// without `Onboarding` the onboarding step is passed over.
//
//   Onboarding({ onDone })
//   SoulScreen({ onBack, onOpenPss4 })
//   FirstSessionScreen({ onContinue })
//   MoodCheck({ onDone, sessionId, onSeeSoul })
//   Pss4CheckIn({ onDone })
import SoulScreen from './components/SoulScreen.jsx';

export const SCREENS = { SoulScreen };
